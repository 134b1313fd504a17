#include "settings/json_reading.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace splitrun {

namespace {

// Whether the first value of `text` can nest at all: only an array or an
// object can, and whatever follows a scalar is never read.
bool starts_with_container(std::string_view text) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
    const auto first = text.find_first_not_of(" \t\n\r");
    return first != std::string_view::npos && (text[first] == '[' || text[first] == '{');
}

// Counts brackets outside strings up to the end of the first value. For valid
// JSON this is the nesting depth of the value; invalid text is left to the
// parser to reject.
void check_nesting_depth(std::string_view text) {
    if (!starts_with_container(text)) return;
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char ch : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (ch == '\\')
                escaped = true;
            else if (ch == '"')
                in_string = false;
            continue;
        }
        if (ch == '"') {
            in_string = true;
        } else if (ch == '[' || ch == '{') {
            if (++depth > max_json_depth)
                throw std::length_error(fmt::format("JSON nesting deeper than {} levels", max_json_depth));
        } else if (ch == ']' || ch == '}') {
            if (depth <= 1) return;  // the first value is complete (or the text is unbalanced)
            --depth;
        }
    }
}

[[noreturn]] void throw_out_of_range(const nlohmann::json& value, std::string_view key) {
    throw std::out_of_range(fmt::format("number out of range for \"{}\": {}", key, value.dump()));
}

}  // namespace

nlohmann::json parse_json_document(std::string_view text) {
    check_nesting_depth(text);
    return nlohmann::json::parse(text);
}

nlohmann::json parse_first_json_value(std::string_view text) {
    check_nesting_depth(text);
    // The stream reader of the JSON library is its only public entry that stops
    // after the first complete value instead of insisting on the end of input.
    std::istringstream stream{std::string(text)};
    nlohmann::json value;
    stream >> value;
    return value;
}

std::int64_t json_to_int64(const nlohmann::json& value, std::string_view key, std::int64_t min_value,
                           std::int64_t max_value) {
    using json = nlohmann::json;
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

std::int32_t json_to_int32(const nlohmann::json& value, std::string_view key) {
    return static_cast<std::int32_t>(json_to_int64(value, key, std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max()));
}

}  // namespace splitrun
