#include "diagnostics/log_line.hpp"

#include <algorithm>
#include <cstring>

namespace splitrun::diagnostics {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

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

// A byte that would end or garble the line: the C0 controls and DEL.
constexpr bool is_control(unsigned char byte) noexcept {
    return byte < 0x20 || byte == 0x7f;
}

// Writes the escape of a control byte (\r, \n, \t, else \u00XX) when it fits before the limit and says
// whether it did: an escape is never cut.
bool put_escape(char* line, std::size_t& length, unsigned char byte, std::size_t limit) noexcept {
    char escape[6] = {'\\', 'u', '0', '0', hex_digits[byte >> 4], hex_digits[byte & 0x0f]};
    std::size_t size = 6;
    const char named = byte == '\r' ? 'r' : byte == '\n' ? 'n' : byte == '\t' ? 't' : '\0';
    if (named != '\0') {
        escape[1] = named;
        size = 2;
    }
    if (limit - length < size) return false;
    std::memcpy(line + length, escape, size);
    length += size;
    return true;
}

// Appends a piece as append_cut does, its control bytes escaped, so that one call logs one line whatever
// a name or a reason from outside holds. Other bytes, backslashes included, are copied as they are.
std::size_t append_escaped(char* line, std::size_t length, std::string_view piece,
                           std::size_t limit) noexcept {
    std::size_t from = 0;
    while (from < piece.size() && length < limit) {
        std::size_t to = from;
        while (to < piece.size() && !is_control(static_cast<unsigned char>(piece[to]))) ++to;
        length = append_cut(line, length, piece.substr(from, to - from), limit);
        if (to == piece.size() || length == limit) break;
        if (!put_escape(line, length, static_cast<unsigned char>(piece[to]), limit)) break;
        from = to + 1;
    }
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
    length = append_escaped(line, length, tag, log_line_content_limit);
    length = append_escaped(line, length, text, log_line_content_limit);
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
