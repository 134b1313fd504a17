#pragma once
// The hash that places setting names in the lookup table: keyed, with a key
// drawn once per process, so that names sent by the service or written into
// the storage file cannot be chosen to pile up in one part of the table. The
// table's probe bound (settings_values.cpp) covers the rest: even names that
// did collide cost a sorted search, not a quadratic build.
#include <cstdint>
#include <string_view>

namespace splitrun {

struct name_hash_key {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// SipHash with the given numbers of compression and finalisation rounds.
template <int compression_rounds, int finalization_rounds>
std::uint64_t siphash(const name_hash_key& key, std::string_view data) noexcept;

// SipHash-1-3: the short form, strong enough against names chosen without
// knowledge of the key, and fast on short names.
inline std::uint64_t name_hash(const name_hash_key& key, std::string_view name) noexcept {
    return siphash<1, 3>(key, name);
}

// A fresh key from the system's random source (clock and addresses should it
// fail).
name_hash_key draw_name_hash_key() noexcept;

// The key of this process: drawn at first use, the same afterwards.
const name_hash_key& process_name_hash_key() noexcept;

}  // namespace splitrun
