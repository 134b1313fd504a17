#include "provider/publication.hpp"

#include <utility>

#include "provider/operation_guard.hpp"
#include "settings/stored_settings.hpp"

namespace splitrun {

namespace {

constexpr char publish_tag[] = "[SPLITRUN] :: settings_provider_impl::publish_settings() - ";

// A listener is the host's code: one that throws loses its own call, and the
// other listeners are still told.
template <typename Call>
void call_listener(Call&& call) noexcept {
    run_guarded(publish_tag, "A listener threw", std::forward<Call>(call));
}

}  // namespace

void publish_settings(const settings_values& settings, const listener_set& listeners,
                      std::mutex& listener_mutex) {
    std::lock_guard lock(listener_mutex);
    for (std::size_t i = 0; i < settings.size(); ++i) {
        // Both are C strings where the settings hold them.
        const char* name = settings.name(i).data();
        const char* text = settings.text(i).data();
        for (settings_listener* listener : listeners)
            call_listener([&] { listener->on_setting(name, text); });
    }
}

void publish_testcase_ids(const std::vector<std::string>& ids, const listener_set& listeners,
                          std::mutex& listener_mutex) {
    qv::List<string> list;
    for (const std::string& id : ids) {
        string entry;
        entry.Assign(id.data(), static_cast<std::ptrdiff_t>(id.size()));
        list.Append(entry);
    }
    std::lock_guard lock(listener_mutex);
    for (settings_listener* listener : listeners) call_listener([&] { listener->on_testcase_ids(list); });
}

}  // namespace splitrun
