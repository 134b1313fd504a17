#include "settings/json_scan.hpp"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace splitrun::json_scan::detail {

namespace {

bool is_special(unsigned char c) noexcept {
    return c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
}

const char* next_special_bytewise(const char* p, const char* end) noexcept {
    while (p != end && !is_special(static_cast<unsigned char>(*p))) ++p;
    return p;
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits at `p` as a code unit, or -1.
int read_hex4(const char*& p, const char* end) noexcept {
    if (end - p < 4) return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(p[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    p += 4;
    return unit;
}

// The code point of a \u escape whose "\u" was read, a surrogate pair joined.
long read_code_point(const char*& p, const char* end) noexcept {
    const int unit = read_hex4(p, end);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return -1;
    if (unit < 0xD800 || unit > 0xDBFF) return unit;
    if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return -1;
    p += 2;
    const int low = read_hex4(p, end);
    if (low < 0xDC00 || low > 0xDFFF) return -1;
    return 0x10000 + ((static_cast<long>(unit) - 0xD800) << 10) + (low - 0xDC00);
}

void append_utf8(std::string& out, unsigned long code_point) {
    char bytes[4];
    std::size_t count = 0;
    if (code_point < 0x80) {
        bytes[count++] = static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        bytes[count++] = static_cast<char>(0xC0 | (code_point >> 6));
        bytes[count++] = static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        bytes[count++] = static_cast<char>(0xE0 | (code_point >> 12));
        bytes[count++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        bytes[count++] = static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        bytes[count++] = static_cast<char>(0xF0 | (code_point >> 18));
        bytes[count++] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        bytes[count++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        bytes[count++] = static_cast<char>(0x80 | (code_point & 0x3F));
    }
    out.append(bytes, count);
}

const char* skip_digits(const char* p, const char* end) noexcept {
    while (p != end && *p >= '0' && *p <= '9') ++p;
    return p;
}

// The digits of an integer token (after its sign) as a magnitude; false when
// it exceeds `limit`.
bool magnitude(const char* p, const char* end, std::uint64_t limit, std::uint64_t& out) noexcept {
    std::uint64_t value = 0;
    for (; p != end; ++p) {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        if (value > (limit - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

// The token as the library converts a float: strtod in the current locale,
// with the locale's decimal point put in place of the text's, as the
// library's lexer does.
double token_to_double(const char* begin, const char* end) {
    const std::size_t length = static_cast<std::size_t>(end - begin);
    const std::lconv* locale = std::localeconv();
    const char point = locale != nullptr && locale->decimal_point != nullptr && *locale->decimal_point != '\0'
                           ? *locale->decimal_point
                           : '.';
    char small[64];
    std::string large;
    char* copy = small;
    if (length >= sizeof small) {
        large.resize(length);
        copy = large.data();
    }
    std::memcpy(copy, begin, length);
    copy[length] = '\0';
    if (point != '.')
        for (std::size_t i = 0; i < length; ++i)
            if (copy[i] == '.') copy[i] = point;
    return std::strtod(copy, nullptr);
}

}  // namespace

const char* next_special(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Signed bytes below 0x20: the control bytes and every byte from 0x80 on.
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                         _mm_cmplt_epi8(bytes, space));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    return next_special_bytewise(p, end);
}

// The ranges of the Unicode standard's table of well-formed sequences: the
// second byte's range depends on the first, which rules out overlong forms,
// surrogates and code points above U+10FFFF.
std::size_t utf8_sequence(const char* p, const char* end) noexcept {
    const auto lead = static_cast<unsigned char>(p[0]);
    std::size_t length = 0;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_min = 0xA0;
        if (lead == 0xED) second_max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_min = 0x90;
        if (lead == 0xF4) second_max = 0x8F;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < length) return 0;
    const auto second = static_cast<unsigned char>(p[1]);
    if (second < second_min || second > second_max) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return 0;
    return length;
}

bool decode_escape(const char*& p, const char* end, std::string& out) {
    if (p == end) return false;
    const char kind = *p++;
    switch (kind) {
        case '"':
        case '\\':
        case '/':
            out += kind;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u': {
            const long code_point = read_code_point(p, end);
            if (code_point < 0) return false;
            append_utf8(out, static_cast<unsigned long>(code_point));
            return true;
        }
        default:
            return false;
    }
}

bool read_number(const char*& p, const char* end, number& out) {
    const char* const begin = p;
    const char* at = p;
    const bool negative = at != end && *at == '-';
    if (negative) ++at;
    if (at == end || *at < '0' || *at > '9') return false;
    const char* const digits = at;
    at = *at == '0' ? at + 1 : skip_digits(at, end);
    const char* const digits_end = at;
    bool floating = false;
    if (at != end && *at == '.') {
        floating = true;
        const char* const fraction = ++at;
        at = skip_digits(at, end);
        if (at == fraction) return false;
    }
    if (at != end && (*at == 'e' || *at == 'E')) {
        floating = true;
        ++at;
        if (at != end && (*at == '+' || *at == '-')) ++at;
        const char* const exponent = at;
        at = skip_digits(at, end);
        if (at == exponent) return false;
    }
    p = at;
    if (!floating) {
        // The library keeps integers that fit as integers: unsigned without a
        // sign, signed with one; others become floats.
        std::uint64_t value = 0;
        if (!negative && magnitude(digits, digits_end, std::numeric_limits<std::uint64_t>::max(), value)) {
            out.type = number::kind::unsigned_integer;
            out.unsigned_integer = value;
            return true;
        }
        constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
        if (negative && magnitude(digits, digits_end, most_negative, value)) {
            out.type = number::kind::integer;
            out.integer = value == most_negative ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(value);
            return true;
        }
    }
    out.type = number::kind::floating;
    out.floating = token_to_double(begin, at);
    // The library refuses a number whose value is not finite.
    return std::isfinite(out.floating);
}

}  // namespace splitrun::json_scan::detail
