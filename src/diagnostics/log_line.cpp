#include "diagnostics/log_line.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Eight bytes as one word, the first in its lowest byte whatever the target's order.
std::uint64_t load_word(const char* p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// The high bit of each byte of the word that is a control byte. A flag above a flagged byte may be
// false (a borrow runs upwards), so only the lowest one is to be trusted.
std::uint64_t control_flags(std::uint64_t word) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const std::uint64_t below_space = (word - ones * 0x20) & ~word;
    const std::uint64_t del = word ^ (ones * 0x7f);
    return (below_space | ((del - ones) & ~del)) & highs;
}

// Where the first control byte of [p, p + count) lies, or count: most lines hold none, so their text
// is checked sixteen (or eight) bytes at a time and then copied whole. A piece shorter than a block
// ends with a block that overlaps the one before it rather than a byte loop.
std::size_t find_control(const char* p, std::size_t count) noexcept {
    std::size_t at = 0;
#if defined(__SSE2__)
    if (count >= 16) {
        const __m128i last_control = _mm_set1_epi8(0x1f);
        const __m128i del = _mm_set1_epi8(0x7f);
        const auto block_mask = [&](std::size_t from) noexcept {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
            // A byte no greater than 0x1f, unsigned, leaves the maximum at 0x1f.
            const __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, _mm_cmpeq_epi8(bytes, del))));
        };
        for (;; at += 16) {
            if (count - at < 16) at = count - 16;
            if (const unsigned mask = block_mask(at); mask != 0)
                return at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (at + 16 == count) return count;
        }
    }
#endif
    if (count >= 8) {
        for (;; at += 8) {
            if (count - at < 8) at = count - 8;
            if (const std::uint64_t flags = control_flags(load_word(p + at)); flags != 0)
                return at + static_cast<std::size_t>(__builtin_ctzll(flags)) / 8;
            if (at + 8 == count) return count;
        }
    }
    while (at < count && !is_control(static_cast<unsigned char>(p[at]))) ++at;
    return at;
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
// Says whether the piece went in whole: once one is cut, nothing may follow it on the line.
bool append_escaped(char* line, std::size_t& length, std::string_view piece, std::size_t limit) noexcept {
    std::size_t from = 0;
    while (from < piece.size()) {
        const std::size_t to = from + find_control(piece.data() + from, piece.size() - from);
        const std::size_t before = length;
        length = append_cut(line, length, piece.substr(from, to - from), limit);
        if (length - before != to - from) return false;
        if (to == piece.size()) break;
        if (!put_escape(line, length, static_cast<unsigned char>(piece[to]), limit)) return false;
        from = to + 1;
    }
    return true;
}

// Where the tag and the text of a line begin once copied as they are.
struct line_pieces {
    std::size_t tag_start;
    std::size_t text_start;
};

// Writes the line again from its first control byte, at `control`, on: the rest of the piece it lies
// in and whatever follows, escaped. Kept out of line, as lines that need it are rare.
[[gnu::noinline]] std::size_t escape_from(char* line, std::size_t control, line_pieces at,
                                          std::string_view tag, std::string_view text) noexcept {
    std::size_t length = control;
    if (control < at.text_start) {
        if (append_escaped(line, length, tag.substr(control - at.tag_start), log_line_content_limit))
            append_escaped(line, length, text, log_line_content_limit);
    } else {
        append_escaped(line, length, text.substr(control - at.text_start), log_line_content_limit);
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
    // Nearly every line holds no control byte: it is copied as it is and its tag and text checked once
    // where they lie, so a line costs the escaping no more than that check (and a control byte beyond
    // the cut nothing at all).
    std::size_t length = append_cut(line, 0, prefix, log_line_content_limit);
    line_pieces at{length, 0};
    length = append_cut(line, length, tag, log_line_content_limit);
    at.text_start = length;
    length = append_cut(line, length, text, log_line_content_limit);
    const std::size_t control = at.tag_start + find_control(line + at.tag_start, length - at.tag_start);
    if (control != length) length = escape_from(line, control, at, tag, text);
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
