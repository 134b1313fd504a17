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

// A multiply-and-fold mix of the name's bytes with both halves of the key
// (the 64 by 64 bit product, its halves folded together): a few
// instructions for a short name, which a lookup pays once per read, and
// every output bit depends on every input bit and on the key.
std::uint64_t name_hash(const name_hash_key& key, std::string_view name) noexcept;

// A fresh key from the system's random source (clock and addresses should it
// fail).
name_hash_key draw_name_hash_key() noexcept;

// The key of this process: drawn at first use, the same afterwards.
const name_hash_key& process_name_hash_key() noexcept;

}  // namespace splitrun
