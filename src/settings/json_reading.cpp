#include "settings/json_reading.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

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

// The tree builder of the document, except for the value at the path: its
// members are built one at a time in a tree of their own, written into the
// settings' text buffer and dropped. Depth is counted over everything, as
// depth_limited_builder does, so both accept the same documents.
class settings_capturing_builder {
public:
    settings_capturing_builder(json& document, std::initializer_list<std::string_view> path,
                               std::size_t max_depth, std::size_t expected_bytes)
        : document_builder_(document),
          member_builder_(member_),
          path_(path),
          max_depth_(max_depth),
          expected_bytes_(expected_bytes) {}

    ~settings_capturing_builder() { dismantle_json(member_); }
    settings_capturing_builder(const settings_capturing_builder&) = delete;
    settings_capturing_builder& operator=(const settings_capturing_builder&) = delete;

    bool null() {
        return value(nullptr, [&] { return document_builder_.null(); });
    }
    bool boolean(bool v) {
        return value(v, [&] { return document_builder_.boolean(v); });
    }
    bool number_integer(json::number_integer_t v) {
        return value(v, [&] { return document_builder_.number_integer(v); });
    }
    bool number_unsigned(json::number_unsigned_t v) {
        return value(v, [&] { return document_builder_.number_unsigned(v); });
    }
    bool number_float(json::number_float_t v, const json::string_t& text) {
        return value(v, [&] { return document_builder_.number_float(v, text); });
    }
    bool string(json::string_t& v) {
        if (member_depth_ > 0) return member_builder_.string(v);
        if (capture_) return capture_value(json(v));
        return document_builder_.string(v);
    }
    bool binary(json::binary_t& v) {
        if (member_depth_ > 0) return member_builder_.binary(v);
        if (capture_) return capture_value(json::binary(v));
        return document_builder_.binary(v);
    }

    bool key(json::string_t& name) {
        if (member_depth_ > 0) return member_builder_.key(name);
        if (capture_) {
            member_name_.assign(name);
            return true;
        }
        open_container& parent = open_.back();
        const std::size_t level = open_.size() - 1;
        parent.key_on_path = parent.on_path && level < path_.size() && name == path_.begin()[level];
        // A key on the path that comes again replaces what the earlier one held.
        if (parent.key_on_path) captured_.reset();
        return document_builder_.key(name);
    }

    bool start_object(std::size_t elements) {
        return start(
            settings_values::shape::object, [&] { return document_builder_.start_object(elements); },
            [&] { return member_builder_.start_object(elements); });
    }
    bool start_array(std::size_t elements) {
        return start(
            settings_values::shape::array, [&] { return document_builder_.start_array(elements); },
            [&] { return member_builder_.start_array(elements); });
    }
    bool end_object() {
        return end([&] { return document_builder_.end_object(); },
                   [&] { return member_builder_.end_object(); });
    }
    bool end_array() {
        return end([&] { return document_builder_.end_array(); },
                   [&] { return member_builder_.end_array(); });
    }

    template <typename Exception>
    bool parse_error(std::size_t position, const std::string& last_token, const Exception& error) {
        return document_builder_.parse_error(position, last_token, error);  // throws the library's error
    }

    bool too_deep() const noexcept { return too_deep_; }
    std::optional<settings_values> take_settings() { return std::move(captured_); }

private:
    struct open_container {
        bool on_path;              // reached from the root through keys of the path
        bool key_on_path = false;  // the current member's key is the next one of the path
    };

    template <typename Primitive, typename ToDocument>
    bool value(Primitive v, ToDocument&& to_document) {
        if (member_depth_ > 0) return member_value(v);
        if (capture_) return capture_value(json(v));
        return to_document();
    }
    bool member_value(std::nullptr_t) { return member_builder_.null(); }
    bool member_value(bool v) { return member_builder_.boolean(v); }
    bool member_value(json::number_integer_t v) { return member_builder_.number_integer(v); }
    bool member_value(json::number_unsigned_t v) { return member_builder_.number_unsigned(v); }
    bool member_value(json::number_float_t v) { return member_builder_.number_float(v, {}); }

    bool capture_value(const json& v) {
        capture_->add(v, member_name_);
        return true;
    }

    template <typename ToDocument, typename ToMember>
    bool start(settings_values::shape kind, ToDocument&& to_document, ToMember&& to_member) {
        if (++depth_ > max_depth_) {
            too_deep_ = true;
            return false;  // ends the parse here
        }
        if (member_depth_ > 0 || capture_) {
            ++member_depth_;
            return to_member();
        }
        const bool on_path = open_.empty() || (open_.back().on_path && open_.back().key_on_path);
        if (on_path && open_.size() == path_.size()) capture_.emplace(kind, expected_bytes_);
        open_.push_back({on_path});
        return to_document();
    }

    template <typename ToDocument, typename ToMember>
    bool end(ToDocument&& to_document, ToMember&& to_member) {
        --depth_;
        if (member_depth_ > 0) {
            const bool result = to_member();
            if (--member_depth_ == 0) {
                capture_->add(member_, member_name_);
                dismantle_json(member_);
            }
            return result;
        }
        if (capture_ && open_.size() == path_.size() + 1) {
            captured_ = std::move(*capture_).finish();
            capture_.reset();
        }
        open_.pop_back();
        return to_document();
    }

    json member_;
    nlohmann::detail::json_sax_dom_parser<json> document_builder_;
    nlohmann::detail::json_sax_dom_parser<json> member_builder_;
    std::initializer_list<std::string_view> path_;
    std::size_t max_depth_;
    std::size_t expected_bytes_;
    std::size_t depth_ = 0;
    std::size_t member_depth_ = 0;      // open containers of the member being built
    std::vector<open_container> open_;  // open containers of the document
    std::optional<settings_values::builder> capture_;
    std::optional<settings_values> captured_;
    std::string member_name_;
    bool too_deep_ = false;
};

[[noreturn]] void throw_out_of_range(const json& value, std::string_view key) {
    throw json_content_error(fmt::format("number out of range for \"{}\": {}", key, value.dump()));
}

}  // namespace

document_with_settings parse_with_settings(std::string_view text,
                                           std::initializer_list<std::string_view> path, bool whole_text,
                                           std::size_t max_depth) {
    document_with_settings result;
    try {
        settings_capturing_builder builder(result.document, path, max_depth, text.size());
        const bool complete = json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                              json::input_format_t::json, whole_text);
        if (builder.too_deep())
            throw json_content_error(fmt::format("JSON nesting deeper than {} levels", max_depth));
        if (!complete) throw json_content_error("JSON parse ended early");
        result.settings = builder.take_settings();
    } catch (...) {
        dismantle_json(result.document);
        throw;
    }
    return result;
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
