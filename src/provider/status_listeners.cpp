/*
 * Holds listener pointers without duplicates and passes a state to them in the order they were
 * added, with a short lock for the set and a longer one for the whole round of calls.
 */
#include "provider/status_listeners.hpp"

#include <algorithm>

#include "provider/operation_guard.hpp"

namespace splitrun {

namespace {
constexpr char tell_tag[] = "[SPLITRUN] :: settings_provider_impl::tell_status_listeners() - ";
}  // namespace

void status_listener_registry::add(status_listener* listener) {
    std::lock_guard lock(set_mutex_);
    if (std::find(set_.begin(), set_.end(), listener) == set_.end()) set_.push_back(listener);
}

void status_listener_registry::remove(status_listener* listener) {
    {
        // Released before telling_mutex_ is asked for: tell() takes set_mutex_ while it holds
        // telling_mutex_, so holding both here in the opposite order could deadlock.
        std::lock_guard lock(set_mutex_);
        const auto found = std::find(set_.begin(), set_.end(), listener);
        if (found != set_.end()) set_.erase(found);
    }
    // A listener's own call goes on; another thread waits for the telling
    // under way to end.
    if (telling_thread_.load() == std::this_thread::get_id()) return;
    const std::lock_guard waited(telling_mutex_);
}

bool status_listener_registry::is_registered(status_listener* listener) const {
    std::lock_guard lock(set_mutex_);
    return std::find(set_.begin(), set_.end(), listener) != set_.end();
}

void status_listener_registry::tell(std::int32_t state) {
    const std::lock_guard telling(telling_mutex_);
    std::vector<status_listener*> told;
    {
        std::lock_guard lock(set_mutex_);
        // The calls run on a copy, without set_mutex_, so a listener's own add() or remove() can
        // take it.
        told = set_;
    }
    telling_thread_.store(std::this_thread::get_id());
    // Declared after the lock, so the id is cleared before telling_mutex_ is released, also when
    // an exception leaves the loop.
    struct end_of_telling {
        std::atomic<std::thread::id>& thread;
        ~end_of_telling() { thread.store(std::thread::id()); }
    } ended{telling_thread_};
    for (status_listener* listener : told) {
        if (!is_registered(listener)) continue;  // removed by one told before it
        call_host(tell_tag, "A status listener threw", [&] { listener->on_status_changed(state); });
    }
}

}  // namespace splitrun
