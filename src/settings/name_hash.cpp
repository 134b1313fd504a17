#include "settings/name_hash.hpp"

#include <bit>
#include <chrono>
#include <cstring>
#include <random>

namespace splitrun {

namespace {

// The 128-bit product of a and b, its two halves folded into one word.
std::uint64_t multiply_fold(std::uint64_t a, std::uint64_t b) noexcept {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Little-endian reads, whatever the machine's order.
template <typename Word>
std::uint64_t read_word(const unsigned char* p) noexcept {
    Word value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap64(value) >> (64 - 8 * sizeof value);
    return value;
}
std::uint64_t read_64(const unsigned char* p) noexcept {
    return read_word<std::uint64_t>(p);
}
std::uint64_t read_32(const unsigned char* p) noexcept {
    return read_word<std::uint32_t>(p);
}

// splitmix64: spreads the bits of a seed over the whole word.
std::uint64_t mix(std::uint64_t value) noexcept {
    value += 0x9e3779b97f4a7c15;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9;
    value = (value ^ (value >> 27)) * 0x94d049bb133111eb;
    return value ^ (value >> 31);
}

}  // namespace

std::uint64_t name_hash(const name_hash_key& key, std::string_view name) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const std::size_t length = name.size();
    // Neither factor is zero for a key as drawn: k1 has its top bit set, and
    // no length reaches it.
    std::uint64_t state = key.k0 ^ multiply_fold(key.k0 ^ 0xe7037ed1a0b428db, key.k1 ^ length);
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (length <= 16) {
        if (length >= 4) {
            // Two overlapping pairs of 32-bit reads cover 4 to 16 bytes.
            const std::size_t step = (length >> 3) << 2;
            a = (read_32(p) << 32) | read_32(p + step);
            b = (read_32(p + length - 4) << 32) | read_32(p + length - 4 - step);
        } else if (length > 0) {
            a = (std::uint64_t{p[0]} << 16) | (std::uint64_t{p[length >> 1]} << 8) | p[length - 1];
        }
    } else {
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

name_hash_key draw_name_hash_key() noexcept {
    name_hash_key key;
    try {
        std::random_device source;
        const auto word = [&source] { return (std::uint64_t{source()} << 32) | source(); };
        key = {word(), word()};
    } catch (...) {
        // No random source: what differs between processes and runs.
        int local = 0;
        const auto now =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        const auto wall =
            static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
        const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&local));
        key = {mix(now ^ (address << 17)), mix(wall ^ mix(address))};
    }
    // A multiplier with few bits set would mix poorly; an odd one with about
    // half its bits set is what a random draw almost always gives anyway.
    // The top bit keeps k1 apart from any length, and k0 is kept off the
    // constant it is combined with, so that no product in the hash is zero.
    if (__builtin_popcountll(key.k1) < 16) key.k1 ^= 0xa0761d6478bd642f;
    key.k1 |= 0x8000000000000001;
    if (key.k0 == 0xe7037ed1a0b428db) key.k0 = ~key.k0;
    return key;
}

const name_hash_key& process_name_hash_key() noexcept {
    static const name_hash_key key = draw_name_hash_key();
    return key;
}

}  // namespace splitrun
