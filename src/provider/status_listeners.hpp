#pragma once
// The registered status listeners. Changes of the status are rare, so a
// telling holds one lock from the first listener to the last: a removal from
// another thread waits for it, so that once remove() has returned the
// listener is not called again. A listener may add and remove listeners,
// itself included, from its own call without waiting (an addition is told
// from the next change on).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <splitrun/settings_status.hpp>
#include <thread>
#include <vector>

namespace splitrun {

class status_listener_registry {
public:
    void add(status_listener* listener);
    void remove(status_listener* listener);
    // Tells every listener registered when it starts and not removed since.
    // A listener that throws is logged and the others are still told.
    void tell(std::int32_t state);

private:
    bool is_registered(status_listener* listener) const;

    mutable std::mutex set_mutex_;  // held for a look at or a change of the set, nothing longer
    std::vector<status_listener*> set_;
    std::mutex telling_mutex_;  // held while the listeners are told
    std::atomic<std::thread::id> telling_thread_{};
};

}  // namespace splitrun
