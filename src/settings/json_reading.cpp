#include "settings/json_reading.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>

namespace splitrun {

namespace {

using json = nlohmann::json;

// The library's own tree builder, with a count of the open containers in
// front of it: the parse stops at the first container that would go beyond
// the limit, before the rest of the text is read or any more of the tree is
// built. Every other event is handed on unchanged, so what is accepted is the
// tree (and every error text) that the library's own parse gives.
class depth_limited_builder {
public:
    depth_limited_builder(json& result, std::size_t max_depth) : builder_(result), max_depth_(max_depth) {}

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(json::number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return builder_.number_float(value, text);
    }
    bool string(json::string_t& value) { return builder_.string(value); }
    bool binary(json::binary_t& value) { return builder_.binary(value); }
    bool key(json::string_t& value) { return builder_.key(value); }

    bool start_object(std::size_t elements) { return enter() && builder_.start_object(elements); }
    bool end_object() {
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t elements) { return enter() && builder_.start_array(elements); }
    bool end_array() {
        --depth_;
        return builder_.end_array();
    }

    template <typename Exception>
    bool parse_error(std::size_t position, const std::string& last_token, const Exception& error) {
        return builder_.parse_error(position, last_token, error);  // throws the library's error
    }

    bool too_deep() const noexcept { return too_deep_; }

private:
    bool enter() {
        if (++depth_ <= max_depth_) return true;
        too_deep_ = true;
        return false;  // ends the parse here
    }

    nlohmann::detail::json_sax_dom_parser<json> builder_;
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
