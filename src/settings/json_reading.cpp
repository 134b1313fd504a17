#include "settings/json_reading.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace splitrun {

namespace {

using json = nlohmann::json;

// The tree builder with a count of the open containers in front of it: the
// parse stops at the first container that would go beyond the limit, before
// the rest of the text is read or any more of the tree is built. What is
// accepted is the tree, and every error text, that the library's own parse
// gives.
class depth_limited_builder {
public:
    depth_limited_builder(json& result, std::size_t max_depth) : tree_(result), max_depth_(max_depth) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(json::number_integer_t value) { return put(value); }
    bool number_unsigned(json::number_unsigned_t value) { return put(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
    bool string(json::string_t& value) { return put(value); }
    bool binary(json::binary_t&) { return false; }  // JSON text holds none
    bool key(json::string_t& name) {
        tree_.key(name);
        return true;
    }
    bool start_object(std::size_t) {
        if (!enter()) return false;
        tree_.start_object();
        return true;
    }
    bool start_array(std::size_t) {
        if (!enter()) return false;
        tree_.start_array();
        return true;
    }
    bool end_object() { return leave(); }
    bool end_array() { return leave(); }

    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;  // the library's own exception, of its own type
    }

    bool too_deep() const noexcept { return too_deep_; }

private:
    template <typename Value>
    bool put(Value&& value) {
        tree_.value(json(std::forward<Value>(value)));
        return true;
    }
    bool enter() {
        if (++depth_ <= max_depth_) return true;
        too_deep_ = true;
        return false;  // ends the parse here
    }
    bool leave() {
        --depth_;
        tree_.end_container();
        return true;
    }

    json_tree_builder tree_;
    std::size_t max_depth_;
    std::size_t depth_ = 0;
    bool too_deep_ = false;
};

json parse_limited(std::string_view text, std::size_t max_depth, bool whole_text) {
    json result;
    try {
        depth_limited_builder builder(result, max_depth);
        const bool complete = json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                              json::input_format_t::json, whole_text);
        if (builder.too_deep())
            throw json_content_error(fmt::format("JSON nesting deeper than {} levels", max_depth));
        // The builder reports every syntax error by throwing; a parse that
        // stopped without one has nothing else to say.
        if (!complete) throw json_content_error("JSON parse ended early");
    } catch (...) {
        dismantle_json(result);  // what was built up to the failure
        throw;
    }
    return result;
}

[[noreturn]] void throw_out_of_range(const json& value, std::string_view key) {
    throw json_content_error(fmt::format("number out of range for \"{}\": {}", key, value.dump()));
}

}  // namespace

void json_tree_builder::key(const std::string& name) {
    json& slot = (*open_.back())[name];
    // A repeated key: the earlier value is taken apart without allocating
    // before the new one replaces it.
    dismantle_json(slot);
    member_ = &slot;
}

json& json_tree_builder::place() {
    if (open_.empty()) return root_;
    json& container = *open_.back();
    if (!container.is_array()) return *member_;
    container.push_back(nullptr);
    return container.back();
}

void json_tree_builder::open(json&& container) {
    json& slot = place();
    slot = std::move(container);
    open_.push_back(&slot);
}

void dismantle_json(json& value) noexcept {
    if (value.is_array()) {
        auto& elements = *value.get_ptr<json::array_t*>();
        for (json& element : elements) dismantle_json(element);
        elements.clear();  // scalars and empty containers: nothing left to move
    } else if (value.is_object()) {
        auto& members = *value.get_ptr<json::object_t*>();
        for (auto& member : members) dismantle_json(member.second);
        members.clear();
    }
}

void throw_ids_type_error(json::value_t kind, bool element) {
    json sample(kind);
    if (element) {
        json list = json::array();
        list.push_back(std::move(sample));
        sample = std::move(list);
    }
    static_cast<void>(sample.get<std::unordered_set<std::string>>());
    // The conversion accepts only arrays of strings, which callers never pass.
    throw json_content_error("ids of the wrong kind");
}

std::string json_string_text(const std::string& text) {
    return json(text).dump();
}

json parse_json_document(std::string_view text, std::size_t max_depth) {
    return parse_limited(text, max_depth, true);
}

json parse_first_json_value(std::string_view text, std::size_t max_depth) {
    // Not strict: the parse ends with the first complete value, whatever follows.
    return parse_limited(text, max_depth, false);
}

std::int64_t json_to_int64(const json& value, std::string_view key, std::int64_t min_value,
                           std::int64_t max_value) {
    switch (value.type()) {
        case json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        case json::value_t::number_integer: {
            const auto number = value.get<std::int64_t>();
            if (number < min_value || number > max_value) throw_out_of_range(value, key);
            return number;
        }
        case json::value_t::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(max_value)) throw_out_of_range(value, key);
            if (min_value > 0 && number < static_cast<std::uint64_t>(min_value))
                throw_out_of_range(value, key);
            return static_cast<std::int64_t>(number);
        }
        case json::value_t::number_float: {
            // Compare before converting: a double outside the target range has
            // no defined integer conversion.
            const double truncated = std::trunc(value.get<double>());
            if (!(truncated >= static_cast<double>(min_value) && truncated <= static_cast<double>(max_value)))
                throw_out_of_range(value, key);
            // max_value may round up to 2^63 as a double; the cast is only safe below it.
            if (truncated >= 9223372036854775808.0) throw_out_of_range(value, key);
            return static_cast<std::int64_t>(truncated);
        }
        default:
            // Let the JSON library raise its own type error, so the log carries its text.
            return value.get<std::int64_t>();
    }
}

std::int32_t json_to_int32(const json& value, std::string_view key) {
    return static_cast<std::int32_t>(json_to_int64(value, key, std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max()));
}

}  // namespace splitrun
