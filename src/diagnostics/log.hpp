#pragma once
// The one logging step of the library. Portable: the level word and the line
// writer are provided by the platform layer (the real writer in the DLL, a
// recording sink in unit tests), so code that logs compiles everywhere.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>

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
void write_log_line(const char* tag, const char* text) noexcept;

inline bool tracing_enabled() noexcept {
    return trace_level_word != 0;
}

namespace detail {
// Kept out of line so that the test of the level, all that a disabled log
// costs, inlines at every call.
template <typename... Args>
[[gnu::noinline]] void format_and_write(const char* tag, fmt::format_string<Args...> format,
                                        Args&&... args) noexcept {
    try {
        const std::string text = fmt::format(format, std::forward<Args>(args)...);
        write_log_line(tag, text.c_str());
    } catch (...) {
        // A message that cannot be formatted (out of memory) is dropped.
    }
}
}  // namespace detail

// Formats with fmt's "{}" placeholders only when tracing is enabled, so a
// disabled log costs one integer read and formats nothing.
template <typename... Args>
inline void log_message(const char* tag, fmt::format_string<Args...> format, Args&&... args) noexcept {
    if (trace_level_word == 0) [[likely]]
        return;
    detail::format_and_write(tag, format, std::forward<Args>(args)...);
}

}  // namespace splitrun::diagnostics
