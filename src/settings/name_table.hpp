#pragma once
// The table that finds a setting by name: positions of the members, placed
// by the keyed hash of their names in groups of sixteen slots. Each slot has
// a control byte beside it, seven bits of the name's hash or "free", so that
// a lookup compares a whole group with its name's seven bits at once and
// reads a member only where they match, and a name that is not there is
// known to be missing at the first group with a free slot: most often the
// first one it looks at.
//
// The table has a worst case: a name placed more than a few groups from its
// home, or a build whose probes add up to more than a few per name, gives it
// up (build() returns false) and the caller searches sorted names instead.
// Names crafted to collide then cost the logarithm of their count, not a
// quadratic build.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "settings/name_hash.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace splitrun {

class name_table {
public:
    static constexpr std::size_t group_size = 16;
    static constexpr std::uint8_t free_slot = 0x80;
    static constexpr std::uint32_t not_found = 0xffffffff;

    // A control byte per slot, then the positions they stand for; a
    // lookup reads one group's bytes and then, mostly, one of its positions.
    struct alignas(16) group {
        std::uint8_t control[group_size];
        std::uint32_t position[group_size];
    };

    // Bit i set where control byte i of the group equals `tag`, and where it
    // is free. The portable forms serve machines without SSE2, and the tests
    // hold the two forms to the same answers.
    static unsigned matches(const group& g, std::uint8_t tag) noexcept;
    static unsigned free_slots(const group& g) noexcept;
    static unsigned matches_portable(const group& g, std::uint8_t tag) noexcept;
    static unsigned free_slots_portable(const group& g) noexcept;

    name_table() = default;

    // Places the positions 0 to count - 1 by the names name_of(position)
    // gives. False, and the table left empty, when the names collide too
    // much (see above) or the count does not fit a position.
    template <typename NameOf>
    bool build(const name_hash_key& key, std::size_t count, NameOf&& name_of);

    bool empty() const noexcept { return group_count_ == 0; }

    // The position whose name `is_name(position)` confirms, among those
    // that hash like `name`; not_found when there is none. find_hashed
    // takes the name's hash (name_hash with key()) from a caller that
    // computed it itself.
    template <typename IsName>
    std::uint32_t find(std::string_view name, IsName&& is_name) const noexcept {
        return find_hashed(name_hash(key_, name), is_name);
    }
    template <typename IsName>
    [[gnu::always_inline]] std::uint32_t find_hashed(std::uint64_t hash, IsName&& is_name) const noexcept;

    const name_hash_key& key() const noexcept { return key_; }

    // The control byte of a name: the top seven bits of its hash. (Its home
    // group comes from the low bits.)
    static std::uint8_t tag_of(std::uint64_t hash) noexcept { return static_cast<std::uint8_t>(hash >> 57); }

private:
    std::size_t home_of(std::uint64_t hash) const noexcept { return (hash & slot_mask_) / group_size; }

    bool prepare(std::size_t count);
    bool place(std::uint64_t hash, std::uint32_t position, std::size_t& probes, std::size_t budget) noexcept;
    void give_up() noexcept;

    name_hash_key key_;
    std::unique_ptr<group[]> groups_;
    std::size_t group_count_ = 0;
    std::size_t slot_mask_ = 0;      // slots - 1; the slot count is a power of two
    std::size_t longest_probe_ = 0;  // in groups: no position lies further from its home
};

inline unsigned name_table::matches_portable(const group& g, std::uint8_t tag) noexcept {
    unsigned bits = 0;
    for (std::size_t i = 0; i < group_size; ++i) bits |= static_cast<unsigned>(g.control[i] == tag) << i;
    return bits;
}

inline unsigned name_table::free_slots_portable(const group& g) noexcept {
    unsigned bits = 0;
    for (std::size_t i = 0; i < group_size; ++i)
        bits |= static_cast<unsigned>((g.control[i] & free_slot) != 0) << i;
    return bits;
}

#if defined(__SSE2__)
inline unsigned name_table::matches(const group& g, std::uint8_t tag) noexcept {
    const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(g.control));
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(tag));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(control, wanted)));
}

// A tag has its top bit clear and a free slot's byte has it set: the byte
// mask of the control bytes is the set of free slots.
inline unsigned name_table::free_slots(const group& g) noexcept {
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(g.control))));
}
#else
inline unsigned name_table::matches(const group& g, std::uint8_t tag) noexcept {
    return matches_portable(g, tag);
}
inline unsigned name_table::free_slots(const group& g) noexcept {
    return free_slots_portable(g);
}
#endif

template <typename NameOf>
bool name_table::build(const name_hash_key& key, std::size_t count, NameOf&& name_of) {
    key_ = key;
    if (!prepare(count)) return false;
    // A member further than max_probe_groups from its home gives the table
    // up, and so does a build whose probes add up to more than a few per
    // member: with a random key and a table at most half full, that takes
    // names chosen to collide.
    constexpr std::size_t probes_per_member = 4;
    const std::size_t budget = probes_per_member * count + 64;
    std::size_t probes = 0;
    for (std::size_t position = 0; position < count; ++position) {
        if (!place(name_hash(key_, name_of(position)), static_cast<std::uint32_t>(position), probes,
                   budget)) {
            give_up();
            return false;
        }
    }
    return true;
}

template <typename IsName>
inline std::uint32_t name_table::find_hashed(std::uint64_t hash, IsName&& is_name) const noexcept {
    if (group_count_ == 0) return not_found;
    const std::uint8_t tag = tag_of(hash);
    std::size_t at = home_of(hash);
    for (std::size_t distance = 0; distance <= longest_probe_; ++distance) {
        const group& g = groups_[at];
        for (unsigned hits = matches(g, tag); hits != 0; hits &= hits - 1) {
            const std::uint32_t position = g.position[std::countr_zero(hits)];
            if (is_name(position)) return position;
        }
        if (free_slots(g) != 0) return not_found;
        at = (at + 1) & (group_count_ - 1);
    }
    return not_found;
}

}  // namespace splitrun
