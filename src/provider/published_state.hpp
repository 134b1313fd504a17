#pragma once
// What cached reads and listeners see: the settings and test-case ids that the
// last completed update or load committed, as one immutable object. A commit
// replaces the object whole, so a read that starts during a refresh answers
// from the state before it, one that starts after the commit sees the new one,
// and settings and ids always come from the same commit.
//
// Readers wait for nothing but a pointer copy: they take no lock that a
// refresh, a parse, a save or a request holds. Nor do they share one: each
// thread reads through a slot of its own (a cache line with its own copy of
// the current pointer), so readers on many threads do not serialise on one
// another, as they would on one mutex or on one reference count.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/thread_slot.hpp"
#include "settings/overrides.hpp"
#include "settings/settings_values.hpp"
#include "settings/stored_settings.hpp"

namespace splitrun {

struct published_view {
    settings_values settings;
    // In the order in which they are handed out: the id set's own order when
    // the state was committed.
    std::vector<std::string> ids;
    // The settings whose value is an override's, sorted.
    std::vector<std::string> forced_names;

    [[nodiscard]] bool is_forced(std::string_view name) const noexcept;
};

class published_state {
public:
    using pointer = std::shared_ptr<const published_view>;

    published_state() = default;
    published_state(const published_state&) = delete;
    published_state& operator=(const published_state&) = delete;

    // Calls read(view) with the committed state, or with null while nothing is
    // stored, and returns what it returns. The view stays valid during the
    // call; the call may read again (a visitor that calls back in).
    // Inline, with the slot's refresh out of line: in the usual case a read
    // pays no call for its slot (natively about 5 of the 29 ns of a cached
    // read of a small value).
    template <typename Read>
    decltype(auto) read(Read&& read) const {
        slot& own = slots_[thread_slot_number() % slot_count];
        if (!own.busy.exchange(true, std::memory_order_acquire)) {
            // Read before the pointer: a commit sets the pointer first, so a
            // slot never takes an older state for a newer version.
            if (own.version == version_.load(std::memory_order_acquire) || bring_up_to_date(own)) {
                const slot_release release(own);
                return std::forward<Read>(read)(own.state.get());
            }
        }
        // The slot is taken (a read nested in a visitor's call, or another
        // thread sharing it), or could not be brought up to date: a shared
        // copy serves instead.
        const pointer state = current();
        return std::forward<Read>(read)(state.get());
    }

    // A shared copy of the committed state, for work that outlives a read
    // (the listeners' publication).
    pointer current() const;

    // Makes `next` the committed state. Commits come one at a time (the
    // provider lock serialises them); readers in flight keep the state they
    // began with until they are done. Only taking the pointer's lock can
    // throw, and then nothing has changed.
    void publish(pointer next);

private:
    struct alignas(64) slot {
        std::atomic<bool> busy{false};
        std::uint64_t version = 0;  // which commit `state` is; written by whoever holds busy
        pointer state;
    };
    class slot_release {
    public:
        explicit slot_release(slot& held) noexcept : held_(held) {}
        ~slot_release() { held_.busy.store(false, std::memory_order_release); }
        slot_release(const slot_release&) = delete;
        slot_release& operator=(const slot_release&) = delete;

    private:
        slot& held_;
    };

    // Gives a slot that the caller holds the committed state: true when it
    // did, false (and the slot released) when taking the pointer's lock
    // failed.
    bool bring_up_to_date(slot& own) const noexcept;

    static constexpr std::size_t slot_count = 64;

    mutable slot slots_[slot_count];
    mutable std::mutex current_mutex_;                   // held for a pointer copy, nothing longer
    pointer current_;                                    // current_mutex_
    alignas(64) std::atomic<std::uint64_t> version_{0};  // read by every reader: a line of its own
};

// What readers are to see: the stored answer (or nothing stored) with the
// values and ids a QA engineer forced (or none). Without forced ones it shares
// the settings' texts and copies only the ids; null when there is nothing to
// see. A forced value wins over the stored one of its name, or serves only a
// name the answer lacks (remote_over_local); forced ids serve unless that
// mode has ids of the cloud's to give.
published_state::pointer view_of(const stored_settings* stored, const overrides* forced = nullptr);

}  // namespace splitrun
