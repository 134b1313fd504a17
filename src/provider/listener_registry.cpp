#include "provider/listener_registry.hpp"

#include <vector>

#include "provider/operation_guard.hpp"

namespace splitrun {

namespace {

constexpr char publish_tag[] = "[SPLITRUN] :: settings_provider_impl::publish_settings() - ";

// A listener is the host's code: one that throws loses its own call, and the
// other listeners are still told.
template <typename Call>
void call_listener(Call&& call) noexcept {
    call_host(publish_tag, "A listener threw", std::forward<Call>(call));
}

}  // namespace

bool listener_registry::on_publishing_thread() const noexcept {
    return publishing_thread_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void listener_registry::add(settings_listener* listener) {
    if (listener == nullptr) return;
    if (on_publishing_thread()) {
        listeners_.insert(listener);  // not in this publication's list: called from the next
        return;
    }
    std::lock_guard lock(mutex_);
    listeners_.insert(listener);
}

void listener_registry::remove(settings_listener* listener) {
    if (on_publishing_thread()) {
        listeners_.erase(listener);  // the publication skips it from now on
        return;
    }
    std::lock_guard lock(mutex_);
    listeners_.erase(listener);
}

void listener_registry::publish(const published_view& view) {
    // The id list is made before the lock is taken, and once for every
    // listener.
    qv::List<string> ids;
    {
        string entry;
        for (const std::string& id : view.ids) {
            entry.Assign(id.data(), static_cast<std::ptrdiff_t>(id.size()));
            ids.Append(entry);
        }
    }
    std::lock_guard lock(mutex_);
    // Who is told is fixed when the publication starts; a listener removed
    // meanwhile is skipped.
    const std::vector<settings_listener*> told(listeners_.begin(), listeners_.end());
    const auto still_registered = [this](settings_listener* listener) {
        return listeners_.count(listener) != 0;
    };
    publishing_thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    struct end_of_publication {
        std::atomic<std::thread::id>& thread;
        ~end_of_publication() { thread.store(std::thread::id(), std::memory_order_relaxed); }
    } ended{publishing_thread_};

    const settings_values& settings = view.settings;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        // Both are C strings where the settings hold them.
        const char* name = settings.name(i).data();
        const char* text = settings.text(i).data();
        for (settings_listener* listener : told)
            if (still_registered(listener)) call_listener([&] { listener->on_setting(name, text); });
    }
    for (settings_listener* listener : told)
        if (still_registered(listener)) call_listener([&] { listener->on_testcase_ids(ids); });
}

}  // namespace splitrun
