#include "provider/published_state.hpp"

namespace splitrun {

namespace {

// Each thread that reads gets the next slot number, so that up to slot_count
// threads read through slots of their own.
std::size_t own_slot_number() noexcept {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t number = next.fetch_add(1, std::memory_order_relaxed);
    return number;
}

}  // namespace

published_state::slot_release::~slot_release() {
    held_.busy.store(false, std::memory_order_release);
}

published_state::pointer published_state::current() const {
    std::lock_guard lock(current_mutex_);
    return current_;
}

published_state::slot* published_state::claim_slot() const noexcept {
    slot& own = slots_[own_slot_number() % slot_count];
    if (own.busy.exchange(true, std::memory_order_acquire)) return nullptr;
    // Read before the pointer: a commit sets the pointer first, so a slot
    // never takes an older state for a newer version.
    const std::uint64_t version = version_.load(std::memory_order_acquire);
    if (own.version != version) {
        try {
            own.state = current();
            own.version = version;
        } catch (...) {
            own.busy.store(false, std::memory_order_release);
            return nullptr;
        }
    }
    return &own;
}

void published_state::publish(pointer next) {
    const pointer committed = next;
    {
        std::lock_guard lock(current_mutex_);
        current_.swap(next);  // `next` now holds the state replaced, freed on leaving
    }
    const std::uint64_t version = version_.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Slots no reader holds drop the old state now, so that it does not
    // outlive its successor; a slot in use is brought up to date by its next
    // read.
    for (slot& each : slots_) {
        if (each.busy.exchange(true, std::memory_order_acquire)) continue;
        if (each.version != version) {
            each.state = committed;
            each.version = version;
        }
        each.busy.store(false, std::memory_order_release);
    }
}

published_state::pointer view_of(const stored_settings& stored) {
    return std::make_shared<const published_view>(
        published_view{stored.settings, std::vector<std::string>(stored.ids.begin(), stored.ids.end())});
}

}  // namespace splitrun
