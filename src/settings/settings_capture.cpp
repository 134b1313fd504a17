#include "settings/settings_capture.hpp"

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

}  // namespace splitrun
