#pragma once
// One log line: "[tick][thread] x " + tag + text + "\n", composed in fixed buffers with the text's control
// bytes escaped, and the scrambling of log text with the mask byte of the log key. Portable; the writer
// feeds in the tick and thread id.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace splitrun::diagnostics {

inline constexpr std::size_t log_prefix_buffer_size = 46;
inline constexpr std::size_t log_line_buffer_size = 8192;
// Prefix, tag and text together; the newline always follows, then the terminating zero.
inline constexpr std::size_t log_line_content_limit = log_line_buffer_size - 2;

using log_prefix_buffer = char[log_prefix_buffer_size];
using log_line_buffer = char[log_line_buffer_size];

// "[%.10lu][%.6lu] x " from the tick count (milliseconds since the system started, low 32 bits) and the
// thread id. Returns the prefix length.
std::size_t format_log_prefix(log_prefix_buffer& prefix, std::uint32_t tick_count,
                              std::uint32_t thread_id) noexcept;

// Prefix, tag and text, cut to log_line_content_limit bytes, then "\n" and the terminating zero. Control
// bytes of the tag and the text (below 0x20, and DEL) are written as \r, \n, \t or \u00XX, so a line
// ends only where it is meant to, whatever a logged name or reason holds; an escape that does not fit
// whole is left out with the rest. Returns the line length, newline included.
std::size_t compose_log_line(log_line_buffer& line, std::string_view prefix, std::string_view tag,
                             std::string_view text) noexcept;

// m = (b0 + b1 - b2 - b3) mod 256, b0 being the least significant byte of the key.
std::uint8_t log_mask_byte(std::uint32_t log_key) noexcept;

// XORs log text with the mask of a log key; key 0 leaves text plain.
class log_scrambler {
public:
    explicit log_scrambler(std::uint32_t log_key) noexcept
        : enabled_(log_key != 0), mask_(log_mask_byte(log_key)) {}

    // Scrambles the bytes before the terminating zero in place and returns how many there were; returns
    // 0 and leaves the text alone when the key is 0. A scrambled text may hold zero bytes, so its length
    // is this count, not its C-string length.
    std::size_t scramble(char* text) const noexcept;

    // XORs a byte range in either direction (the mask is its own inverse).
    void apply(char* bytes, std::size_t count) const noexcept;

    bool enabled() const noexcept { return enabled_; }
    std::uint8_t mask() const noexcept { return mask_; }

private:
    bool enabled_;
    std::uint8_t mask_;
};

}  // namespace splitrun::diagnostics
