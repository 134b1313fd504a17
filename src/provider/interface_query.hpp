#pragma once
// Which interface ids the provider answers to.
#include <cstdint>
#include <cstring>
#include <splitrun/settings_provider.hpp>
#include <splitrun/settings_status.hpp>

namespace splitrun {

// Interface ids are compared as two little-endian 64-bit halves, high half first.
inline bool offers_interface(const interface_id& id) noexcept {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, reinterpret_cast<const unsigned char*>(&id), 8);
    std::memcpy(&high, reinterpret_cast<const unsigned char*>(&id) + 8, 8);
    if (high == 0x514be292f7c5425fULL) return low == 0xbc90fca366551ab3ULL;
    if (high == 0x6d2a8af87ae146e5ULL) return low == 0xbffbe344d2e38076ULL;
    return false;
}

// The status interface: a second interface of the same object, at its own address.
inline bool offers_status_interface(const interface_id& id) noexcept {
    return std::memcmp(&id, &settings_status_id, sizeof id) == 0;
}

}  // namespace splitrun
