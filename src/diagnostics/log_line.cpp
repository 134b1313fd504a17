#include "diagnostics/log_line.hpp"

#include <algorithm>
#include <cstring>

namespace splitrun::diagnostics {

namespace {

// Appends as much of a piece as the limit leaves room for; returns the new length.
std::size_t append_cut(char* line, std::size_t length, std::string_view piece, std::size_t limit) noexcept {
    const std::size_t count = std::min(piece.size(), limit - length);
    if (count != 0) std::memcpy(line + length, piece.data(), count);  // an empty piece may have no data
    return length + count;
}

// Writes the value in decimal with leading zeros up to `min_digits`, as
// printf's "%.<min_digits>lu" does; returns the new length. A 32-bit value has
// at most ten digits.
std::size_t put_decimal(char* out, std::size_t length, std::uint32_t value, int min_digits) noexcept {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int pad = count; pad < min_digits; ++pad) out[length++] = '0';
    while (count > 0) out[length++] = digits[--count];
    return length;
}

}  // namespace

std::size_t format_log_prefix(log_prefix_buffer& prefix, std::uint32_t tick_count,
                              std::uint32_t thread_id) noexcept {
    // "[%.10lu][%.6lu] x ", written by hand: this runs for every line.
    std::size_t length = 0;
    prefix[length++] = '[';
    length = put_decimal(prefix, length, tick_count, 10);
    prefix[length++] = ']';
    prefix[length++] = '[';
    length = put_decimal(prefix, length, thread_id, 6);
    std::memcpy(prefix + length, "] x ", 4);
    length += 4;
    prefix[length] = '\0';
    return length;
}

std::size_t compose_log_line(log_line_buffer& line, std::string_view prefix, std::string_view tag,
                             std::string_view text) noexcept {
    std::size_t length = 0;
    length = append_cut(line, length, prefix, log_line_content_limit);
    length = append_cut(line, length, tag, log_line_content_limit);
    length = append_cut(line, length, text, log_line_content_limit);
    line[length++] = '\n';
    line[length] = '\0';
    return length;
}

std::uint8_t log_mask_byte(std::uint32_t log_key) noexcept {
    const unsigned b0 = log_key & 0xFFu;
    const unsigned b1 = (log_key >> 8) & 0xFFu;
    const unsigned b2 = (log_key >> 16) & 0xFFu;
    const unsigned b3 = (log_key >> 24) & 0xFFu;
    return static_cast<std::uint8_t>(b0 + b1 - b2 - b3);
}

std::size_t log_scrambler::scramble(char* text) const noexcept {
    if (!enabled_ || text == nullptr) return 0;
    const std::size_t count = std::strlen(text);
    apply(text, count);
    return count;
}

void log_scrambler::apply(char* bytes, std::size_t count) const noexcept {
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ mask_);
}

}  // namespace splitrun::diagnostics
