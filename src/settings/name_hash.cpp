#include "settings/name_hash.hpp"

#include <bit>
#include <chrono>
#include <cstring>
#include <random>

namespace splitrun {

namespace {

constexpr std::uint64_t rotate_left(std::uint64_t value, int bits) noexcept {
    return (value << bits) | (value >> (64 - bits));
}

struct sip_state {
    std::uint64_t v0, v1, v2, v3;

    void round() noexcept {
        v0 += v1;
        v1 = rotate_left(v1, 13);
        v1 ^= v0;
        v0 = rotate_left(v0, 32);
        v2 += v3;
        v3 = rotate_left(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotate_left(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotate_left(v1, 17);
        v1 ^= v2;
        v2 = rotate_left(v2, 32);
    }

    template <int rounds>
    void absorb(std::uint64_t block) noexcept {
        v3 ^= block;
        for (int i = 0; i < rounds; ++i) round();
        v0 ^= block;
    }
};

// Eight bytes as a little-endian number, whatever the machine's order.
std::uint64_t load_little_endian(const unsigned char* bytes, std::size_t count) noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
    return value;
}

// splitmix64: spreads the bits of a weak fallback seed over the whole word.
std::uint64_t mix(std::uint64_t value) noexcept {
    value += 0x9e3779b97f4a7c15;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9;
    value = (value ^ (value >> 27)) * 0x94d049bb133111eb;
    return value ^ (value >> 31);
}

}  // namespace

template <int compression_rounds, int finalization_rounds>
std::uint64_t siphash(const name_hash_key& key, std::string_view data) noexcept {
    sip_state s{key.k0 ^ 0x736f6d6570736575, key.k1 ^ 0x646f72616e646f6d, key.k0 ^ 0x6c7967656e657261,
                key.k1 ^ 0x7465646279746573};
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t whole = data.size() - data.size() % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t block;
        std::memcpy(&block, bytes + i, 8);
        if constexpr (std::endian::native == std::endian::big) block = load_little_endian(bytes + i, 8);
        s.absorb<compression_rounds>(block);
    }
    const std::uint64_t last = load_little_endian(bytes + whole, data.size() - whole) |
                               (static_cast<std::uint64_t>(data.size() & 0xff) << 56);
    s.absorb<compression_rounds>(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < finalization_rounds; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

template std::uint64_t siphash<1, 3>(const name_hash_key&, std::string_view) noexcept;
template std::uint64_t siphash<2, 4>(const name_hash_key&, std::string_view) noexcept;

name_hash_key draw_name_hash_key() noexcept {
    try {
        std::random_device source;
        const auto word = [&source] { return (std::uint64_t{source()} << 32) | source(); };
        return {word(), word()};
    } catch (...) {
        // No random source: what differs between processes and runs.
        int local = 0;
        const auto now =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        const auto wall =
            static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
        const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&local));
        return {mix(now ^ rotate_left(address, 17)), mix(wall ^ mix(address))};
    }
}

const name_hash_key& process_name_hash_key() noexcept {
    static const name_hash_key key = draw_name_hash_key();
    return key;
}

}  // namespace splitrun
