#include "settings/name_hash.hpp"

#include <chrono>
#include <random>

namespace splitrun {

namespace {

// splitmix64: spreads the bits of a seed over the whole word.
std::uint64_t mix(std::uint64_t value) noexcept {
    value += 0x9e3779b97f4a7c15;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9;
    value = (value ^ (value >> 27)) * 0x94d049bb133111eb;
    return value ^ (value >> 31);
}

}  // namespace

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
