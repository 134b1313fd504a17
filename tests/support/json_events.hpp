#pragma once
// The events of a JSON text as one list of lines, from the library's event
// parser or from the fast scan, so that the two can be compared: the scan
// must hand over what the library does, value for value (a float by its
// bits), and a string it calls plain must be one that the library writes
// between quotes unchanged.
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "settings/json_scan.hpp"

namespace splitrun::testing {

class json_event_log {
public:
    using json = nlohmann::json;

    // Stops the parse at the opening of the container that would be the
    // `stop_at_depth`-th level (0: never).
    explicit json_event_log(std::size_t stop_at_depth = 0) : stop_at_depth_(stop_at_depth) {}

    bool null() { return add("null"); }
    bool boolean(bool v) { return add(v ? "true" : "false"); }
    bool number_integer(json::number_integer_t v) { return add("int " + std::to_string(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return add("unsigned " + std::to_string(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return add("float " + std::to_string(bits));
    }
    bool string(json::string_t& v) { return add("string " + v); }
    bool string(json_scan::text v) { return plain_checked(v) && add("string " + std::string(v.value)); }
    bool key(json::string_t& v) { return add("key " + v); }
    bool key(json_scan::text v) { return plain_checked(v) && add("key " + std::string(v.value)); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open("{"); }
    bool start_array(std::size_t) { return open("["); }
    bool end_object() { return close("}"); }
    bool end_array() { return close("]"); }

    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        rejected_ = true;
        return false;
    }

    const std::vector<std::string>& events() const noexcept { return events_; }
    bool rejected() const noexcept { return rejected_; }
    // A string called plain that the library would write otherwise.
    bool wrong_plain() const noexcept { return wrong_plain_; }

private:
    bool add(std::string event) {
        events_.push_back(std::move(event));
        return true;
    }
    bool open(const char* bracket) {
        add(bracket);
        return stop_at_depth_ == 0 || ++depth_ < stop_at_depth_;
    }
    bool close(const char* bracket) {
        --depth_;
        return add(bracket);
    }
    bool plain_checked(json_scan::text v) {
        if (v.plain && json(std::string(v.value)).dump() != '"' + std::string(v.value) + '"')
            wrong_plain_ = true;
        return true;
    }

    std::size_t stop_at_depth_;
    std::size_t depth_ = 0;
    std::vector<std::string> events_;
    bool rejected_ = false;
    bool wrong_plain_ = false;
};

// The library's events of `text`; `completed` tells whether its parse went
// through (false for a text it rejects or a stop of the log).
inline json_event_log library_events(std::string_view text, bool whole_text, bool& completed,
                                     std::size_t stop_at_depth = 0) {
    json_event_log log(stop_at_depth);
    completed = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &log,
                                          nlohmann::json::input_format_t::json, whole_text);
    return log;
}

}  // namespace splitrun::testing
