#include "settings/settings_capture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "diagnostics/log.hpp"
#include "settings/json_scan.hpp"
#include "settings/json_text.hpp"

namespace splitrun {

namespace {

using json = nlohmann::json;
using shape = settings_values::shape;

// Hands every event of a text to one capture.
class capture_handler {
public:
    explicit capture_handler(settings_capture& capture) noexcept : capture_(capture) {}

    bool null() {
        return done([&] { capture_.null(); });
    }
    bool boolean(bool v) {
        return done([&] { capture_.boolean(v); });
    }
    bool number_integer(json::number_integer_t v) {
        return done([&] { capture_.integer(v); });
    }
    bool number_unsigned(json::number_unsigned_t v) {
        return done([&] { capture_.unsigned_integer(v); });
    }
    bool number_float(json::number_float_t v, const json::string_t&) {
        return done([&] { capture_.floating(v); });
    }
    bool string(json::string_t& v) {
        return done([&] { capture_.string(v); });
    }
    bool string(json_scan::text v) {
        return done([&] { capture_.string(v.value, v.plain); });
    }
    bool binary(json::binary_t&) { return false; }  // JSON text holds none
    bool key(json::string_t& name) {
        return done([&] { capture_.key(name); });
    }
    bool key(json_scan::text name) {
        return done([&] { capture_.key(name.value, name.plain); });
    }
    bool start_object(std::size_t) {
        return done([&] { capture_.start_object(); });
    }
    bool start_array(std::size_t) {
        return done([&] { capture_.start_array(); });
    }
    bool end_object() {
        return done([&] { capture_.end_object(); });
    }
    bool end_array() {
        return done([&] { capture_.end_array(); });
    }

    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

private:
    template <typename Event>
    static bool done(Event&& event) {
        event();
        return true;
    }

    settings_capture& capture_;
};

// The tree builder of the document, except for the value at the path: its
// events go to a settings capture, and the document holds null in its place.
// Depth is counted over everything, so the same documents are accepted as by
// the plain parse.
class document_capturing_builder {
public:
    document_capturing_builder(json& document, std::initializer_list<std::string_view> path,
                               std::size_t max_depth, std::size_t expected_bytes)
        : tree_(document), path_(path), max_depth_(max_depth), expected_bytes_(expected_bytes) {}

    bool null() {
        return scalar(nullptr, [](settings_capture& c) { c.null(); });
    }
    bool boolean(bool v) {
        return scalar(v, [v](settings_capture& c) { c.boolean(v); });
    }
    bool number_integer(json::number_integer_t v) {
        return scalar(v, [v](settings_capture& c) { c.integer(v); });
    }
    bool number_unsigned(json::number_unsigned_t v) {
        return scalar(v, [v](settings_capture& c) { c.unsigned_integer(v); });
    }
    bool number_float(json::number_float_t v, const json::string_t&) {
        return scalar(v, [v](settings_capture& c) { c.floating(v); });
    }
    bool string(json::string_t& v) {
        return scalar(v, [&v](settings_capture& c) { c.string(v); });
    }
    bool string(json_scan::text v) {
        return scalar(v.value, [v](settings_capture& c) { c.string(v.value, v.plain); });
    }
    bool binary(json::binary_t&) { return false; }  // JSON text holds none

    bool key(json::string_t& name) { return on_key(name, false); }
    bool key(json_scan::text name) { return on_key(name.value, name.plain); }

    bool start_object(std::size_t) { return start(true); }
    bool start_array(std::size_t) { return start(false); }
    bool end_object() { return end(true); }
    bool end_array() { return end(false); }

    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;  // the library's own exception, of its own type
    }

    bool too_deep() const noexcept { return too_deep_; }
    std::optional<settings_values> take_settings() { return std::move(captured_); }
    std::vector<std::string> take_dropped_names() { return std::move(dropped_); }

private:
    bool on_key(std::string_view name, bool plain) {
        if (capture_) {
            capture_->key(name, plain);
            return true;
        }
        key_on_path_ = depth_ == path_depth_ && depth_ >= 1 && depth_ <= path_.size() &&
                       name == path_.begin()[depth_ - 1];
        // A key on the path that comes again replaces what the earlier one held.
        if (key_on_path_) {
            captured_.reset();
            dropped_.clear();
        }
        tree_.key(std::string(name));
        return true;
    }

    // Whether the value that starts now is the one the path leads to.
    bool at_path_end() const noexcept {
        return depth_ == path_depth_ && depth_ == path_.size() && (depth_ == 0 || key_on_path_);
    }
    bool on_path() const noexcept { return depth_ == path_depth_ && (depth_ == 0 || key_on_path_); }

    template <typename Value, typename ToCapture>
    bool scalar(Value&& value, ToCapture&& to_capture) {
        if (!capture_ && at_path_end()) begin_capture();
        if (capture_) {
            to_capture(*capture_);
            take_if_complete();
        } else {
            tree_.value(json(std::forward<Value>(value)));
        }
        return true;
    }

    bool start(bool object) {
        const bool path_end = !capture_ && at_path_end();
        const bool path_object = !capture_ && !path_end && object && on_path();
        if (++depth_ > max_depth_) {
            too_deep_ = true;
            return false;  // ends the parse here
        }
        if (path_end) begin_capture();
        if (capture_) {
            object ? capture_->start_object() : capture_->start_array();
            return true;
        }
        if (path_object) path_depth_ = depth_;
        key_on_path_ = false;
        object ? tree_.start_object() : tree_.start_array();
        return true;
    }

    bool end(bool object) {
        if (capture_) {
            --depth_;
            object ? capture_->end_object() : capture_->end_array();
            take_if_complete();
            return true;
        }
        if (depth_ == path_depth_) --path_depth_;
        --depth_;
        key_on_path_ = false;
        tree_.end_container();
        return true;
    }

    void begin_capture() {
        tree_.value(json());  // the placeholder
        capture_.emplace(expected_bytes_);
    }

    void take_if_complete() {
        if (!capture_->complete()) return;
        captured_ = capture_->finish();
        dropped_ = capture_->dropped_names();
        capture_.reset();
    }

    json_tree_builder tree_;
    std::initializer_list<std::string_view> path_;
    std::size_t max_depth_;
    std::size_t expected_bytes_;
    std::size_t depth_ = 0;       // open containers
    std::size_t path_depth_ = 0;  // of them, those on the path: the root and objects reached by its keys
    bool key_on_path_ = false;    // the current key of the deepest of those is the path's next one
    bool too_deep_ = false;
    std::optional<settings_capture> capture_;
    std::optional<settings_values> captured_;
    std::vector<std::string> dropped_;
};

}  // namespace

template <typename Write>
void settings_capture::scalar(shape kind, Write&& write) {
    if (!started_) {
        started_ = true;
        complete_ = true;
        kind_ = kind;
        if (kind == shape::null) return;
        builder_.emplace(kind, expected_bytes_);
        writer_.begin(builder_->begin_member());
        write();
        end_member();
        return;
    }
    if (dropping_) {
        if (level_ == 1) dropping_ = false;
        return;
    }
    if (level_ == 1) writer_.begin(builder_->begin_member());
    write();
    if (level_ == 1) end_member();
}

void settings_capture::null() {
    scalar(shape::null, [&] { writer_.null(); });
}

void settings_capture::boolean(bool value) {
    scalar(shape::single, [&] { writer_.boolean(value); });
}

void settings_capture::integer(std::int64_t value) {
    scalar(shape::single, [&] { writer_.integer(value); });
}

void settings_capture::unsigned_integer(std::uint64_t value) {
    scalar(shape::single, [&] { writer_.unsigned_integer(value); });
}

void settings_capture::floating(double value) {
    scalar(shape::single, [&] { writer_.floating(value); });
}

void settings_capture::string(std::string_view value, bool plain) {
    scalar(shape::single, [&] { writer_.string(value, plain); });
}

void settings_capture::key(std::string_view name, bool plain) {
    if (level_ > 1) {
        if (!dropping_) writer_.key(name, plain);
        return;
    }
    if (name.find('\0') != std::string_view::npos) {
        dropping_ = true;
        dropped_.emplace_back(name);  // as it is until the settings end
        return;
    }
    name_.assign(name);
}

void settings_capture::start_object() {
    open(shape::object, true);
}

void settings_capture::start_array() {
    open(shape::array, false);
}

void settings_capture::end_object() {
    close(true);
}

void settings_capture::end_array() {
    close(false);
}

void settings_capture::open(shape kind, bool object) {
    if (!started_) {
        started_ = true;
        kind_ = kind;
        builder_.emplace(kind, expected_bytes_);
        level_ = 1;
        return;
    }
    ++level_;
    if (dropping_) return;
    if (level_ == 2) writer_.begin(builder_->begin_member());
    object ? writer_.start_object() : writer_.start_array();
}

void settings_capture::close(bool object) {
    if (level_ == 1) {
        level_ = 0;
        complete_ = true;
        name_dropped_names();
        return;
    }
    --level_;
    if (dropping_) {
        if (level_ == 1) dropping_ = false;
        return;
    }
    object ? writer_.end_object() : writer_.end_array();
    if (level_ == 1) end_member();
}

// In the order of the names and each once, as the settings are kept: a name
// that comes again is one setting, which the later value replaces.
void settings_capture::name_dropped_names() {
    std::sort(dropped_.begin(), dropped_.end());
    dropped_.erase(std::unique(dropped_.begin(), dropped_.end()), dropped_.end());
    for (std::string& name : dropped_) {
        std::string text;
        append_json_string(text, name);
        name = std::move(text);
    }
}

void settings_capture::end_member() {
    builder_->end_member(kind_ == shape::object ? std::string_view(name_) : std::string_view());
}

settings_values settings_capture::finish() {
    if (!builder_) return settings_values();
    settings_values made = std::move(*builder_).finish();
    builder_.reset();
    return made;
}

void log_dropped_names(std::string_view tag, const std::vector<std::string>& names) {
    for (const auto& name : names)
        diagnostics::log_message(tag, "Setting {} left out: its name holds a zero byte", name);
}

settings_values read_settings_text(std::string_view text) {
    {
        settings_capture capture(text.size());
        capture_handler handler(capture);
        if (json_scan::scan(text, handler, true) == json_scan::outcome::complete) return capture.finish();
    }
    // Not JSON: the library's parse says why.
    settings_capture capture(text.size());
    capture_handler handler(capture);
    json::sax_parse(text.data(), text.data() + text.size(), &handler);
    return capture.finish();
}

namespace {

// One parse of the document into `result` by `parse` (the fast scan or the
// library's parser, which throws its own errors); malformed only from the
// fast scan, whose result is then to be dropped.
template <typename Parse>
json_scan::outcome capture_document(std::string_view text, std::initializer_list<std::string_view> path,
                                    std::size_t max_depth, document_with_settings& result, Parse&& parse) {
    document_capturing_builder builder(result.document, path, max_depth, text.size());
    const json_scan::outcome outcome = parse(builder);
    if (outcome == json_scan::outcome::malformed) return outcome;
    if (builder.too_deep())
        throw json_content_error(fmt::format("JSON nesting deeper than {} levels", max_depth));
    if (outcome != json_scan::outcome::complete) throw json_content_error("JSON parse ended early");
    result.settings = builder.take_settings();
    result.dropped_names = builder.take_dropped_names();
    return outcome;
}

}  // namespace

document_with_settings parse_with_settings(std::string_view text,
                                           std::initializer_list<std::string_view> path, bool whole_text,
                                           std::size_t max_depth) {
    document_with_settings result;
    const auto fast = [&](document_capturing_builder& builder) {
        return json_scan::scan(text, builder, whole_text);
    };
    const auto library = [&](document_capturing_builder& builder) {
        const bool complete = json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                              json::input_format_t::json, whole_text);
        return complete ? json_scan::outcome::complete : json_scan::outcome::stopped;
    };
    try {
        if (capture_document(text, path, max_depth, result, fast) == json_scan::outcome::malformed) {
            dismantle_json(result.document);
            result = document_with_settings();
            capture_document(text, path, max_depth, result, library);
        }
    } catch (...) {
        dismantle_json(result.document);
        throw;
    }
    return result;
}

}  // namespace splitrun
