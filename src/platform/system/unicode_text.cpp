/*
 * Turns UTF-16 into UTF-8 one code point at a time, joining surrogate pairs and replacing lone
 * surrogates before encoding.
 */
#include "platform/system/unicode_text.hpp"

#include <splitrun/detail/json_scalar.hpp>

namespace splitrun {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool is_high_surrogate(char16_t unit) noexcept {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char16_t unit) noexcept {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

void append_utf8(std::string& out, char32_t code_point) {
    // The host header's encoder: one for the library and the hosts alike.
    json_scalar::append_utf8(out, static_cast<std::uint32_t>(code_point));
}

std::string utf8_of_utf16(std::u16string_view text) {
    std::string out;
    // A lower bound: each unit yields at least one byte, and ASCII exactly one.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at];
        char32_t c = unit;
        if (is_high_surrogate(unit) && at + 1 < text.size() && is_low_surrogate(text[at + 1])) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[at + 1] - 0xDC00);
            ++at;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            // Only this unit is consumed: D83D followed by 'A' gives U+FFFD, then 'A'.
            c = replacement_character;
        }
        append_utf8(out, c);
    }
    return out;
}

}  // namespace splitrun
