#pragma once
// The header written when the log file is opened and the footer written when it is closed. Portable: the
// writer feeds in the local time, the tick count and the version text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace splitrun::diagnostics {

inline constexpr std::size_t log_banner_buffer_size = 1024;
using log_banner_buffer = char[log_banner_buffer_size];

// Every header begins with this text; a reader that finds it knows it has the right key.
inline constexpr std::string_view log_header_lead = " ----------------------------- \n>Started at : ";

enum class log_banner_kind { header, footer };

struct calendar_time {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Formats the header (with the version line) or the footer (without one) from the local time and the
// system tick count in milliseconds. Returns the number of bytes in the buffer before its terminating zero.
std::size_t format_log_banner(log_banner_buffer& banner, log_banner_kind kind, const calendar_time& local_now,
                              std::uint32_t tick_count, const char* version) noexcept;

// "a.b.c.d" from the two 32-bit halves of a file version: the high and low 16 bits of each in turn.
std::string format_file_version(std::uint32_t version_ms, std::uint32_t version_ls);

}  // namespace splitrun::diagnostics
