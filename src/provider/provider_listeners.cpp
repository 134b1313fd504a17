// The listener registrations.
#include "provider/settings_provider_impl.hpp"

namespace splitrun {

void settings_provider_impl::register_listener(settings_listener* listener) {
    if (listener == nullptr) return;
    std::lock_guard lock(listener_mutex);
    listeners.insert(listener);
}

void settings_provider_impl::unregister_listener(settings_listener* listener) {
    std::lock_guard lock(listener_mutex);
    listeners.erase(listener);
}

}  // namespace splitrun
