#pragma once
// The scalar JSON forms the typed reads take apart (unless the host asked
// for nlohmann JSON): true, false, null, numbers, and strings with all escapes (\uXXXX
// surrogate pairs included) and checked UTF-8. A detail of typed_reads.hpp,
// not an interface of its own.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace splitrun::json_scalar {

// A double that is a whole number within the 64-bit range; NaN fails the
// range test too. (The bounds are written out: a host's windows.h may have
// made max a macro.)
inline std::optional<std::int64_t> whole_int64(double value) {
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return std::nullopt;
    if (std::trunc(value) != value) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

inline bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline std::string_view trim_json_space(std::string_view text) {
    // The library's value texts are compact: nothing to trim.
    if (!text.empty() && !is_json_space(text.front()) && !is_json_space(text.back())) return text;
    constexpr std::string_view space = " \t\n\r";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A JSON number split into its parts: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
struct number_shape {
    std::string_view integer_digits;
    std::string_view fraction_digits;
    long exponent = 0;  // clamped, only used to tell overflow from underflow
    bool has_fraction_or_exponent = false;
};

inline std::size_t skip_digits(std::string_view text, std::size_t at) {
    while (at < text.size() && is_digit(text[at])) ++at;
    return at;
}

inline bool scan_exponent(std::string_view text, std::size_t& at, number_shape& shape) {
    if (at >= text.size() || (text[at] != 'e' && text[at] != 'E')) return true;
    shape.has_fraction_or_exponent = true;
    ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t digits = at;
    at = skip_digits(text, at);
    if (at == digits) return false;
    for (std::size_t i = digits; i < at && shape.exponent < 100000; ++i) {
        shape.exponent = shape.exponent * 10 + (text[i] - '0');
    }
    if (negative) shape.exponent = -shape.exponent;
    return true;
}

inline std::optional<number_shape> scan_number(std::string_view text) {
    number_shape shape;
    std::size_t at = text.empty() || text[0] != '-' ? 0 : 1;
    if (at >= text.size() || !is_digit(text[at])) return std::nullopt;
    const std::size_t integer = at;
    at = text[at] == '0' ? at + 1 : skip_digits(text, at);
    shape.integer_digits = text.substr(integer, at - integer);
    if (at < text.size() && text[at] == '.') {
        shape.has_fraction_or_exponent = true;
        const std::size_t fraction = ++at;
        at = skip_digits(text, at);
        if (at == fraction) return std::nullopt;
        shape.fraction_digits = text.substr(fraction, at - fraction);
    }
    if (!scan_exponent(text, at, shape) || at != text.size()) return std::nullopt;
    return shape;
}

// Where the first significant digit stands: the value is below 1 when this
// is not positive. Only asked about numbers that from_chars found out of range.
inline long decimal_magnitude(const number_shape& shape) {
    if (shape.integer_digits != "0") return shape.exponent + static_cast<long>(shape.integer_digits.size());
    const std::size_t first = shape.fraction_digits.find_first_not_of('0');
    return shape.exponent - static_cast<long>(first == std::string_view::npos ? 0 : first);
}

// Any JSON number as a double; a number too large for one is not a double,
// one too small becomes zero (as strtod-based parsers do).
inline std::optional<double> text_to_double(std::string_view text) {
    const std::optional<number_shape> shape = scan_number(text);
    if (!shape) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        if (decimal_magnitude(*shape) > 0) return std::nullopt;
        return text[0] == '-' ? -0.0 : 0.0;
    }
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Integer literals are read exactly and must fit; numbers with a fraction or
// an exponent count when their double value is a whole number in range (so
// 1e3 and 1000.0 give 1000, 1.5 gives nothing).
inline std::optional<std::int64_t> text_to_int64(std::string_view text) {
    const std::optional<number_shape> shape = scan_number(text);
    if (!shape) return std::nullopt;
    if (shape->has_fraction_or_exponent) {
        const std::optional<double> value = text_to_double(text);
        return value ? whole_int64(*value) : std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

inline void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// Four hex digits after "\u" at `at`; advances past them.
inline std::optional<std::uint32_t> read_hex4(std::string_view text, std::size_t& at) {
    if (text.size() - at < 4) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 4, value, 16);
    if (error != std::errc() || end != text.data() + at + 4) return std::nullopt;
    at += 4;
    return value;
}

// The code point of "\uXXXX" (the backslash and u already consumed), joining
// a surrogate pair; a lone surrogate is not text.
inline std::optional<std::uint32_t> read_unicode_escape(std::string_view text, std::size_t& at) {
    const std::optional<std::uint32_t> unit = read_hex4(text, at);
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return std::nullopt;
    if (*unit < 0xD800 || *unit > 0xDBFF) return unit;
    if (text.substr(at, 2) != "\\u") return std::nullopt;
    at += 2;
    const std::optional<std::uint32_t> low = read_hex4(text, at);
    if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
    return 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
}

// One escape after a backslash (already consumed) onto `out`.
inline bool read_escape(std::string_view text, std::size_t& at, std::string& out) {
    if (at >= text.size()) return false;
    const char kind = text[at++];
    constexpr std::string_view escaped = "\"\\/bfnrt";
    constexpr std::string_view meant = "\"\\/\b\f\n\r\t";
    if (const std::size_t which = escaped.find(kind); which != std::string_view::npos) {
        out += meant[which];
        return true;
    }
    if (kind != 'u') return false;
    const std::optional<std::uint32_t> code_point = read_unicode_escape(text, at);
    if (!code_point) return false;
    append_utf8(out, *code_point);
    return true;
}

// One well-formed UTF-8 sequence of two to four bytes (no overlong forms, no
// surrogates, nothing above U+10FFFF) onto `out`.
inline bool copy_utf8_sequence(std::string_view text, std::size_t& at, std::string& out) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || text.size() - at < length) return false;
    std::uint32_t code_point = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return false;
        code_point = (code_point << 6) | (next & 0x3F);
    }
    constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < smallest[length] || code_point > 0x10FFFF) return false;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;
    out.append(text.substr(at, length));
    at += length;
    return true;
}

// Whether any of the eight bytes at `at` is special: from 0x80 on, below
// 0x20, the quote or the backslash. Each term is nonzero exactly when some
// byte is (x - 1 & ~x sets the high bit of a zero byte's lane).
inline bool has_special_byte(const char* at) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::uint64_t word = 0;
    std::memcpy(&word, at, 8);
    const std::uint64_t quote = word ^ (ones * '"');
    const std::uint64_t backslash = word ^ (ones * '\\');
    return ((word | ((word - ones * 0x20) & ~word) | ((quote - ones) & ~quote) |
             ((backslash - ones) & ~backslash)) &
            highs) != 0;
}

// Where the run of printable ASCII bytes other than the quote and the
// backslash that starts at `at` ends: the bytes a string copies as they are.
inline std::size_t plain_run_end(std::string_view text, std::size_t at) {
    // Eight bytes at a time while none of them is special.
    while (text.size() - at >= 8 && !has_special_byte(text.data() + at)) at += 8;
    // The last few: the word that ends with the text, which overlaps bytes
    // already seen, tells at once that they are plain too (those before `at`
    // can only make it look special, and then the bytes are looked at one by
    // one).
    if (at < text.size() && text.size() >= 8 && text.size() - at < 8 &&
        !has_special_byte(text.data() + text.size() - 8))
        return text.size();
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++at;
    }
    return at;
}

// A JSON string, quotes included, to its UTF-8 text in `out` (false, and
// `out` unspecified, when the text is not a string). Runs of plain bytes are
// copied whole; a setting's text is usually one such run, assigned at once.
inline bool text_into_string(std::string_view text, std::string& out) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    const std::string_view inner = text.substr(1, text.size() - 2);
    std::size_t at = plain_run_end(inner, 0);
    if (at == inner.size()) {
        out.assign(inner);
        return true;
    }
    out.clear();
    out.reserve(inner.size());
    out.append(inner.data(), at);
    while (at < inner.size()) {
        const std::size_t run_end = plain_run_end(inner, at);
        out.append(inner.data() + at, run_end - at);
        at = run_end;
        if (at == inner.size()) break;
        const auto c = static_cast<unsigned char>(inner[at]);
        bool ok = false;  // a bare quote or control character
        if (c == '\\') {
            ++at;
            ok = read_escape(inner, at, out);
        } else if (c >= 0x80) {
            ok = copy_utf8_sequence(inner, at, out);
        }
        if (!ok) return false;
    }
    return true;
}

inline std::optional<std::string> text_to_string(std::string_view text) {
    std::optional<std::string> out(std::in_place);
    if (!text_into_string(text, *out)) out.reset();
    return out;
}

}  // namespace splitrun::json_scalar
