#pragma once
// The registered listeners and their publication. The set is copied on
// write: a publication calls the listeners registered when it started, and
// add() and remove() never wait for one in progress, however long a listener
// takes. The one wait there is: remove() from another thread while the
// publication is calling that very listener waits for that call to return,
// so that once remove() has returned the listener is not called again. A
// listener may add and remove listeners, itself included, from its own
// callback: a removal takes effect at once, for the rest of the publication;
// an addition from the next publication; neither waits. Every listener sees a
// publication from the first setting to the ids, or none of it from the
// moment it is removed. Publications come from one thread at a time (the
// request thread).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <splitrun/settings_provider.hpp>
#include <thread>
#include <vector>

#include "provider/published_state.hpp"

namespace splitrun {

class listener_registry {
public:
    void add(settings_listener* listener);
    void remove(settings_listener* listener);

    // Every member's name and value text, in their order, then the ids, to
    // every listener registered when it starts and not removed since. A
    // listener that throws is logged and the others are still told.
    void publish(const published_view& view);

    // Ends the publication in progress after the call under way: no further
    // listener is called (its provider is being destroyed from a listener).
    void abandon_publication() noexcept { abandoned_.store(true); }

private:
    // A listener removed and added again is a new registration at the same
    // address; the number tells the two apart, so a publication under way
    // does not take the new one for the one it started with.
    struct registration {
        settings_listener* listener;
        std::uint64_t number;
    };
    using listener_set = std::vector<registration>;

    bool on_publishing_thread() const noexcept;
    std::shared_ptr<const listener_set> current() const;
    bool is_registered(const registration& entry) const;
    // Calls `call` on the entry's listener unless it was removed meanwhile;
    // the call is under way for removers from before the check to its end.
    template <typename Call>
    void call_if_registered(const registration& entry, std::uint64_t& seen_removals, bool& registered,
                            Call&& call);
    void call_ended() noexcept;

    mutable std::mutex set_mutex_;             // held for a copy or a swap of the set, nothing longer
    std::shared_ptr<const listener_set> set_;  // set_mutex_; never changed in place
    std::uint64_t registrations_ = 0;          // set_mutex_; the number of the last one
    std::atomic<std::uint64_t> removals_{
        0};  // counts the removals, so a publication need look again only then
    std::atomic<settings_listener*> calling_{nullptr};  // the listener the publication is calling
    std::atomic<int> waiting_removers_{0};
    std::mutex call_mutex_;  // with call_ended_: removers wait for the call of their listener
    std::condition_variable call_ended_;
    std::atomic<bool> abandoned_{false};
    // The thread inside publish(), if any: a call from it is a listener's.
    std::atomic<std::thread::id> publishing_thread_{};
};

}  // namespace splitrun
