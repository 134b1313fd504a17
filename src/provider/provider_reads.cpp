// Value reads and the test-case id list. Cached reads answer from the
// published state: they wait for no refresh, request, parse or save in
// progress. A read with cached_only zero refreshes first, within its own
// time-out, and then answers from the state that refresh committed (or a
// later one).
#include "provider/operation_guard.hpp"
#include "provider/operation_tags.hpp"
#include "provider/settings_provider_impl.hpp"
#include "settings/name_length.hpp"

namespace splitrun {

namespace {

// The host's list: a failed call leaves it empty, since half a list would pass
// for the whole one.
bool clear_host_list(string_list& ids) noexcept {
    return call_host(tags::get_testcase_ids, "The host's list threw", [&] { ids.Clear(); });
}

bool append_to_host_list(string_list& ids, const string& entry) noexcept {
    if (call_host(tags::get_testcase_ids, "The host's list threw", [&] { ids.Append(entry); })) return true;
    clear_host_list(ids);
    return false;
}

}  // namespace

std::int32_t settings_provider_impl::read_values(settings_visitor& visitor,
                                                 std::optional<std::uint32_t> timeout_ms,
                                                 std::int32_t cached_only) {
    if (cached_only == 0 && refresh_for_read(timeout_ms) != status::ok) return status::refresh_failed;
    return published.read([&](const published_view* view) {
        if (view == nullptr) return status::not_found;
        // Two strings serve the whole visit: the visitor's references are
        // valid only during its call.
        string name;
        string value;
        const settings_values& settings = view->settings;
        for (std::size_t i = 0; i < settings.size(); ++i) {
            const std::string_view name_text = settings.name(i);
            const std::string_view value_text = settings.text(i);
            name.Assign(name_text.data(), static_cast<std::ptrdiff_t>(name_text.size()));
            value.Assign(value_text.data(), static_cast<std::ptrdiff_t>(value_text.size()));
            // A visitor that throws ends the visit: the read fails as a whole.
            if (!call_host(tags::get_values, "A visitor threw", [&] { visitor.visit(name, value); }))
                return status::refresh_failed;
        }
        return status::ok;
    });
}

std::int32_t settings_provider_impl::read_value(const char* name, string& value,
                                                const std::optional<std::uint32_t>& timeout_ms,
                                                std::int32_t cached_only) {
    if (name == nullptr) return status::invalid_argument;
    if (cached_only == 0 && refresh_for_read(timeout_ms) != status::ok) return status::refresh_failed;
    return published.read([&](const published_view* view) {
        if (view == nullptr) return status::not_found;
        const auto text = view->settings.find(std::string_view(name, name_length(name)));
        if (!text) return status::not_found;
        // The host's string grows through the host's memory manager.
        const bool assigned = call_host(tags::get_value, "The host's string threw", [&] {
            value.Assign(text->data(), static_cast<std::ptrdiff_t>(text->size()));
        });
        return assigned ? status::ok : status::refresh_failed;
    });
}

std::int32_t settings_provider_impl::read_testcase_ids(string_list& ids) {
    if (!clear_host_list(ids)) return status::refresh_failed;
    return published.read([&](const published_view* view) {
        if (view == nullptr) return status::ok;
        try {
            string entry;
            for (const std::string& id : view->ids) {
                entry.Assign(id.data(), static_cast<std::ptrdiff_t>(id.size()));
                if (!append_to_host_list(ids, entry)) return status::refresh_failed;
            }
        } catch (...) {
            clear_host_list(ids);  // half a list would pass for the whole one
            throw;
        }
        return status::ok;
    });
}

std::int32_t settings_provider_impl::refresh_for_read(std::optional<std::uint32_t> timeout_ms) {
    checked_lock lock(state_mutex);
    return refresh_for_read_unsafe(lock, timeout_ms);
}

std::int32_t settings_provider_impl::refresh_for_read_unsafe(checked_lock& lock,
                                                             std::optional<std::uint32_t> timeout_ms) {
    const refresh_outcome outcome = update_settings_unsafe(lock, timeout_ms, refresh_origin::host_read);
    if (outcome == refresh_outcome::failed || outcome == refresh_outcome::superseded)
        return status::refresh_failed;
    // A refresh taken over from another thread is published by whoever made
    // it; one served by the overrides alone brought nothing new.
    if (outcome == refresh_outcome::adopted || outcome == refresh_outcome::local) return status::ok;
    // A listener that refreshes while it is being notified runs on the
    // request thread itself: it has the fresh answer in hand, and asking the
    // thread to publish it again would have the listener refresh again,
    // without end.
    if (!request_thread.is_current_unsafe()) {
        notify_pending = true;
        if (request_thread.running_unsafe())
            wake_condition.notify_one();
        else
            start_thread_unsafe();
    }
    return status::ok;
}

}  // namespace splitrun
