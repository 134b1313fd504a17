#pragma once
// The registered listeners and their publication. A publication holds the
// set from the first setting to the ids, so every listener sees all of it or
// none of it. A listener may add and remove listeners, itself included, from
// its own callback: a removal takes effect at once, for the rest of the
// publication; an addition from the next publication; neither waits. From any
// other thread, a removal waits for a publication in progress to finish.
#include <atomic>
#include <mutex>
#include <splitrun/settings_provider.hpp>
#include <thread>
#include <unordered_set>

#include "provider/published_state.hpp"

namespace splitrun {

class listener_registry {
public:
    void add(settings_listener* listener);
    void remove(settings_listener* listener);

    // Every member's name and value text, in their order, then the ids, to
    // every listener registered when it starts. A listener that throws is
    // logged and the others are still told.
    void publish(const published_view& view);

private:
    bool on_publishing_thread() const noexcept;

    std::mutex mutex_;                                  // held by a publication from start to end
    std::unordered_set<settings_listener*> listeners_;  // mutex_, or the publishing thread inside a callback
    // The thread inside publish(), if any: a call from it is a listener's, and
    // mutex_ is held for it already.
    std::atomic<std::thread::id> publishing_thread_{};
};

}  // namespace splitrun
