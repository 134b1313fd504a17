#pragma once
// The one logging step of the library. Portable: the level word and the line
// writer are provided by the platform layer (the real writer in the DLL, a
// recording sink in unit tests), so code that logs compiles everywhere.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "diagnostics/log_line.hpp"

namespace splitrun::diagnostics {

// The process-wide trace level, owned by the platform layer: constant-
// initialised to 0 and set once, while the library loads, from the trace file.
// Being a plain global, a disabled log costs one integer read and no call.
extern std::int32_t trace_level_word;

// Address of the process-wide trace level. Stable for the life of the module.
inline const std::int32_t* trace_level_address() noexcept {
    return &trace_level_word;
}

// Writes one composed line to the enabled outputs; never fails towards the caller.
void write_log_line(std::string_view tag, std::string_view text) noexcept;

inline bool tracing_enabled() noexcept {
    return trace_level_word != 0;
}

namespace detail {
// Kept out of line so that the test of the level, all that a disabled log
// costs, inlines at every call.
// The longest text a line can carry: the writer cuts prefix, tag and text to
// this length together, so a longer text would be cut anyway.
inline constexpr std::size_t max_log_text = log_line_content_limit;

// Formats into a buffer on the stack: a logged line costs no allocation.
template <typename... Args>
[[gnu::noinline]] void format_and_write(std::string_view tag, fmt::format_string<Args...> format,
                                        Args&&... args) noexcept {
    try {
        char text[max_log_text];
        const auto formatted = fmt::format_to_n(text, max_log_text, format, std::forward<Args>(args)...);
        write_log_line(tag, std::string_view(text, static_cast<std::size_t>(formatted.out - text)));
    } catch (...) {
        // A message that cannot be formatted (an argument's formatter threw) is dropped.
    }
}
}  // namespace detail

// Formats with fmt's "{}" placeholders only when tracing is enabled, so a
// disabled log costs one integer read and formats nothing. The tag is one of
// the constant texts of the callers, so its length is known where it is
// passed.
template <typename... Args>
inline void log_message(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) noexcept {
    if (trace_level_word == 0) [[likely]]
        return;
    detail::format_and_write(tag, format, std::forward<Args>(args)...);
}

}  // namespace splitrun::diagnostics
