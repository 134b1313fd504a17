#pragma once
// The settings of an answer or a storage file, made into value texts while
// the document is parsed: the parser's events of the settings value go here
// and are written member by member into the settings' text buffer, so that no
// tree of the settings exists at any time. Names that hold a zero byte are
// left out: the host receives names as C strings, and such a name would reach
// it cut short, as another setting's name.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/json_reading.hpp"
#include "settings/settings_values.hpp"
#include "settings/value_text_writer.hpp"

namespace splitrun {

class settings_capture {
public:
    // `expected_bytes` sizes the text buffer (the document's size will do).
    explicit settings_capture(std::size_t expected_bytes) noexcept : expected_bytes_(expected_bytes) {}

    // The events of the settings value, from its first on.
    void null();
    void boolean(bool value);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void floating(double value);
    // `plain`: the text needs no escape written (see value_text_writer).
    void string(std::string_view value, bool plain = false);
    void key(std::string_view name, bool plain = false);
    void start_object();
    void start_array();
    void end_object();
    void end_array();

    // True once the settings value has ended.
    bool complete() const noexcept { return complete_; }

    // The settings, once complete.
    settings_values finish();

    // The names of the members left out, once complete: each once, in the
    // order of the names, as a JSON string.
    const std::vector<std::string>& dropped_names() const noexcept { return dropped_; }

private:
    template <typename Write>
    void scalar(settings_values::shape kind, Write&& write);
    void open(settings_values::shape kind, bool object);
    void close(bool object);
    void end_member();
    void name_dropped_names();

    std::size_t expected_bytes_;
    std::optional<settings_values::builder> builder_;
    value_text_writer writer_;
    settings_values::shape kind_ = settings_values::shape::null;
    bool started_ = false;
    bool complete_ = false;
    std::size_t level_ = 0;  // open containers of the settings value, its own included
    std::string name_;       // of the object member being read
    bool dropping_ = false;  // the member being read is left out
    std::vector<std::string> dropped_;
};

// One line under `tag` for each name in `names` (JSON strings).
void log_dropped_names(std::string_view tag, const std::vector<std::string>& names);

// The settings of a JSON text as the readers make them; throws the JSON
// library's parse error for text that is not JSON.
settings_values read_settings_text(std::string_view text);

}  // namespace splitrun
