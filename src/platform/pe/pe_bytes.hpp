#pragma once
// Little-endian integers at byte offsets of a file's or an image's bytes,
// bounds-checked, for the PE readers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace splitrun::pe::bytes {

inline bool fits(std::size_t size, std::uint64_t offset, std::uint64_t length) noexcept {
    return offset <= size && length <= size - offset;
}

template <typename T>
bool read(std::span<const std::byte> bytes, std::uint64_t offset, T& value) noexcept {
    static_assert(std::is_unsigned_v<T>);
    if (!fits(bytes.size(), offset, sizeof(T))) return false;
    T result = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        result |= static_cast<T>(static_cast<T>(std::to_integer<std::uint8_t>(bytes[offset + i])) << (8 * i));
    value = result;
    return true;
}

template <typename T>
bool write(std::span<std::byte> bytes, std::uint64_t offset, T value) noexcept {
    static_assert(std::is_unsigned_v<T>);
    if (!fits(bytes.size(), offset, sizeof(T))) return false;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
    return true;
}

}  // namespace splitrun::pe::bytes
