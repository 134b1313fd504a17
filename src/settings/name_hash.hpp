#pragma once
// The hash that places setting names in the lookup table: keyed, with a key
// drawn once per process, so that names sent by the service or written into
// the storage file cannot be chosen to pile up in one part of the table. The
// table's probe bound (settings_values.cpp) covers the rest: even names that
// did collide cost a sorted search, not a quadratic build.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace splitrun {

struct name_hash_key {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// A multiply-and-fold mix of the name's bytes with both halves of the key
// (the 64 by 64 bit product, its halves folded together): a few
// instructions for a short name, which a lookup pays once per read, and
// every output bit depends on every input bit and on the key. Inline, so
// that a lookup computes it without a call.
inline std::uint64_t name_hash(const name_hash_key& key, std::string_view name) noexcept;

// A fresh key from the system's random source (clock and addresses should it
// fail).
name_hash_key draw_name_hash_key() noexcept;

// The key of this process: drawn at first use, the same afterwards.
const name_hash_key& process_name_hash_key() noexcept;

namespace name_hash_detail {

// The 128-bit product of a and b, its two halves folded into one word.
inline std::uint64_t multiply_fold(std::uint64_t a, std::uint64_t b) noexcept {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Little-endian reads, whatever the machine's order.
template <typename Word>
std::uint64_t read_word(const unsigned char* p) noexcept {
    Word value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big)
        value = static_cast<Word>(__builtin_bswap64(value) >> (64 - 8 * sizeof value));
    return value;
}

inline std::uint64_t read_64(const unsigned char* p) noexcept {
    return read_word<std::uint64_t>(p);
}
inline std::uint64_t read_32(const unsigned char* p) noexcept {
    return read_word<std::uint32_t>(p);
}

}  // namespace name_hash_detail

// What name_hash gives for a name of 8 to 16 bytes, from its length and
// its first and last eight bytes (read_64): for a lookup that has these
// words at hand to compare names with.
inline std::uint64_t name_hash_of_words(const name_hash_key& key, std::size_t length, std::uint64_t first,
                                        std::uint64_t last) noexcept {
    using name_hash_detail::multiply_fold;
    return multiply_fold(key.k1 ^ length, multiply_fold(first ^ key.k1, last ^ key.k0));
}

inline std::uint64_t name_hash(const name_hash_key& key, std::string_view name) noexcept {
    using name_hash_detail::multiply_fold;
    using name_hash_detail::read_32;
    using name_hash_detail::read_64;
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const std::size_t length = name.size();
    // The length enters the last product, which mixes it into every bit;
    // neither factor of that product is zero for a key as drawn: k1 has its
    // top bit set, and no length reaches it.
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::uint64_t state = key.k0;
    if (length >= 8 && length <= 16) {
        // Two overlapping words cover 8 to 16 bytes: the common case, and
        // two reads.
        return name_hash_of_words(key, length, read_64(p), read_64(p + length - 8));
    }
    if (length >= 4 && length < 8) {
        a = read_32(p);
        b = read_32(p + length - 4);
    } else if (length > 0 && length < 4) {
        a = (std::uint64_t{p[0]} << 16) | (std::uint64_t{p[length >> 1]} << 8) | p[length - 1];
    } else if (length > 16) {
        std::size_t left = length;
        const unsigned char* at = p;
        while (left > 16) {
            state = multiply_fold(read_64(at) ^ key.k1, read_64(at + 8) ^ state);
            at += 16;
            left -= 16;
        }
        a = read_64(p + length - 16);
        b = read_64(p + length - 8);
    }
    return multiply_fold(key.k1 ^ length, multiply_fold(a ^ key.k1, b ^ state));
}

}  // namespace splitrun
