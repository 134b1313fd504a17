#pragma once
// The one logging step of the library. Portable: the level word and the line writer are defined by the
// writer that is linked in (the library's own, log_writer_win.cpp; a recording sink in unit tests,
// benchmarks and fuzz targets), so code that logs compiles everywhere.
#include <fmt/format.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "diagnostics/log_line.hpp"

namespace splitrun::diagnostics {

// The process-wide trace level, defined by the writer. The library's writer starts it at
// trace_level_unread and gives it the trace file's level at its first use: the trace file is not read
// while the library loads. Being a plain global, a disabled log costs one integer read and no call.
extern std::int32_t trace_level_word;

// Any value but 0 lets a message through to the writer, so the first message reaches the writer, which
// reads the trace file and only then decides whether the line goes anywhere. A level read from a trace
// file is never negative.
inline constexpr std::int32_t trace_level_unread = -1;

// What a line tells, for a log hook that asks only for failures.
enum class log_severity : std::uint8_t { info, failure };

// Writes one composed line to the enabled outputs and the log hooks; never fails towards the caller.
void write_log_line(std::string_view tag, std::string_view text,
                    log_severity severity = log_severity::info) noexcept;

// The level is set once, by whichever thread logs first, while others may be reading it.
inline std::int32_t current_trace_level() noexcept {
    return std::atomic_ref<std::int32_t>(trace_level_word).load(std::memory_order_relaxed);
}

// Before the trace file has been read this says yes: the message that follows reads it.
inline bool tracing_enabled() noexcept {
    return current_trace_level() != 0;
}

namespace detail {
// The longest text a line can carry: the writer cuts prefix, tag and text to this length together, so a
// longer text would be cut anyway.
inline constexpr std::size_t max_log_text = log_line_content_limit;

// Formats into a buffer on the stack: a logged line costs no allocation. Kept out of line so that the
// test of the level, all that a disabled log costs, inlines at every call.
template <typename... Args>
[[gnu::noinline]] void format_and_write(log_severity severity, std::string_view tag,
                                        fmt::format_string<Args...> format, Args&&... args) noexcept {
    try {
        char text[max_log_text];
        const auto formatted = fmt::format_to_n(text, max_log_text, format, std::forward<Args>(args)...);
        write_log_line(tag, std::string_view(text, static_cast<std::size_t>(formatted.out - text)), severity);
    } catch (...) {
        // A message that cannot be formatted (an argument's formatter threw) is dropped.
    }
}
}  // namespace detail

// Formats with fmt's "{}" placeholders only when tracing is enabled, so a disabled log costs one integer
// read and formats nothing. The tag is one of the constant texts of the callers, so its length is known
// where it is passed.
template <typename... Args>
inline void log_message(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) noexcept {
    if (current_trace_level() == 0) [[likely]]
        return;
    detail::format_and_write(log_severity::info, tag, format, std::forward<Args>(args)...);
}

// The same for a line that tells a failure: something the host would want
// to hear of even when it listens for nothing else.
template <typename... Args>
inline void log_failure(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) noexcept {
    if (current_trace_level() == 0) [[likely]]
        return;
    detail::format_and_write(log_severity::failure, tag, format, std::forward<Args>(args)...);
}

}  // namespace splitrun::diagnostics
