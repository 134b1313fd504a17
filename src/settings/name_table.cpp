#include "settings/name_table.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace splitrun {

namespace {

// No name lies further from its home than this many groups (128 slots).
// With a random key and a table at most half full, a million names land at
// most a few groups away; names that collide far beyond that were chosen
// to, and the sorted search costs the logarithm of the count whatever the
// names.
constexpr std::size_t max_probe_groups = 8;

}  // namespace

bool name_table::prepare(std::size_t count) {
    give_up();
    if (count >= not_found) return false;
    // At least twice as many slots as names: a group is then seldom full,
    // and a missing name mostly stops at its home group.
    std::size_t slots = group_size;
    while (slots < 2 * count) slots *= 2;
    groups_ = std::make_unique_for_overwrite<group[]>(slots / group_size);
    for (std::size_t i = 0; i < slots / group_size; ++i) {
        std::memset(groups_[i].control, free_slot, group_size);
        std::fill(std::begin(groups_[i].position), std::end(groups_[i].position), not_found);
    }
    group_count_ = slots / group_size;
    slot_mask_ = slots - 1;
    return true;
}

bool name_table::place(std::uint64_t hash, std::uint32_t position, std::size_t& probes,
                       std::size_t budget) noexcept {
    std::size_t at = home_of(hash);
    for (std::size_t distance = 0; distance <= max_probe_groups; ++distance) {
        group& g = groups_[at];
        if (const unsigned free = free_slots(g); free != 0) {
            const auto slot = static_cast<std::size_t>(std::countr_zero(free));
            g.control[slot] = tag_of(hash);
            g.position[slot] = position;
            longest_probe_ = std::max(longest_probe_, distance);
            return true;
        }
        if (++probes > budget) return false;
        at = (at + 1) & (group_count_ - 1);
    }
    return false;
}

void name_table::give_up() noexcept {
    groups_.reset();
    group_count_ = 0;
    slot_mask_ = 0;
    longest_probe_ = 0;
}

}  // namespace splitrun
