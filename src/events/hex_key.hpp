#pragma once
// Key bytes from a build setting written as hex digits.
#include <cstdint>
#include <span>
#include <string_view>

namespace splitrun {

constexpr int hex_digit_value(char digit) noexcept {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

// Fills `bytes` from exactly twice as many hex digits of either case, the high
// nibble first. False for any other text, with `bytes` then in no particular state.
constexpr bool decode_hex(std::string_view hex, std::span<std::uint8_t> bytes) noexcept {
    if (hex.size() != 2 * bytes.size()) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = hex_digit_value(hex[2 * i]);
        const int low = hex_digit_value(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace splitrun
