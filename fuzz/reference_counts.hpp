#pragma once
// Where a document first breaks the readers' limits, found apart from the
// readers: the parser's events counted against a stack of the open
// containers and their current keys. The readers stop at the first of a
// nesting too deep, a count beyond its limit and a syntax error, so the
// fuzzers' references must know which comes first in the text.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "settings/count_limits.hpp"

namespace splitrun::fuzzing {

struct breach {
    enum class kind { none, too_deep, too_many, syntax } what = kind::none;
    counted count = counted::values;  // for too_many
};

// Settings are the members of "settings" inside the root object's member
// `content_key` (a single value other than null is one), ids the elements of
// an "ids" array there; every value counts.
class reference_counter {
public:
    using json = nlohmann::json;

    reference_counter(std::string content_key, const count_limits& limits, std::size_t max_depth)
        : content_key_(std::move(content_key)), limits_(limits), max_depth_(max_depth) {}

    bool null() { return value(false); }
    bool boolean(bool) { return value(true); }
    bool number_integer(json::number_integer_t) { return value(true); }
    bool number_unsigned(json::number_unsigned_t) { return value(true); }
    bool number_float(json::number_float_t, const json::string_t&) { return value(true); }
    bool string(json::string_t&) { return value(true); }
    bool binary(json::binary_t&) { return false; }
    bool key(json::string_t& name) {
        open_.back().key = name;
        return true;
    }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        found_.what = breach::kind::syntax;
        return false;
    }

    breach found() const { return found_; }

private:
    struct container {
        bool object;
        std::string key;
    };

    // The open containers are the root object, its member `content_key`
    // (an object), and that one's member `name`.
    bool inside(const char* name) const {
        return open_.size() >= 2 && open_[0].object && open_[0].key == content_key_ && open_[1].object &&
               open_[1].key == name;
    }
    // `single`: a scalar other than null, which as the settings themselves
    // is one setting.
    bool value(bool single) {
        if (!add(values_, limits_.values, counted::values)) return false;
        if (open_.size() == 3 && inside("settings"))
            return add(settings_, limits_.settings, counted::settings);
        if (open_.size() == 2 && inside("settings") && single)
            return add(settings_, limits_.settings, counted::settings);
        if (open_.size() == 3 && inside("ids") && !open_[2].object)
            return add(ids_, limits_.ids, counted::ids);
        return true;
    }
    bool open(bool object) {
        if (open_.size() + 1 > max_depth_) {
            found_.what = breach::kind::too_deep;
            return false;
        }
        if (!value(false)) return false;
        open_.push_back({object, {}});
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }
    bool add(std::size_t& count, std::size_t limit, counted what) {
        if (++count <= limit) return true;
        found_ = {breach::kind::too_many, what};
        return false;
    }

    std::string content_key_;
    count_limits limits_;
    std::size_t max_depth_;
    std::vector<container> open_;
    std::size_t settings_ = 0;
    std::size_t ids_ = 0;
    std::size_t values_ = 0;
    breach found_;
};

// `strict`: the whole text must be one value; otherwise the first value counts.
inline breach first_breach(std::string_view text, const char* content_key, const count_limits& limits,
                           std::size_t max_depth, bool strict) {
    reference_counter counter(content_key, limits, max_depth);
    nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &counter,
                              nlohmann::json::input_format_t::json, strict);
    return counter.found();
}

}  // namespace splitrun::fuzzing
