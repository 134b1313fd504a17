// Value reads and the test-case id list.
#include "provider/settings_provider_impl.hpp"

namespace splitrun {

std::int32_t settings_provider_impl::read_values(settings_visitor& visitor,
                                                 std::optional<std::uint32_t> timeout_ms,
                                                 std::int32_t cached_only) {
    checked_lock lock(state_mutex);
    const std::int32_t status = refresh_for_read_unsafe(cached_only, timeout_ms);
    if (status != status::ok) return status;
    const settings_values& settings = data.stored->settings;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        string name;
        string value;
        const std::string_view name_text = settings.name(i);
        const std::string_view value_text = settings.text(i);
        name.Assign(name_text.data(), static_cast<std::ptrdiff_t>(name_text.size()));
        value.Assign(value_text.data(), static_cast<std::ptrdiff_t>(value_text.size()));
        visitor.visit(name, value);
    }
    return status::ok;
}

std::int32_t settings_provider_impl::read_value(const char* name, string& value,
                                                std::optional<std::uint32_t> timeout_ms,
                                                std::int32_t cached_only) {
    if (name == nullptr) return status::invalid_argument;
    checked_lock lock(state_mutex);
    const std::int32_t status = refresh_for_read_unsafe(cached_only, timeout_ms);
    if (status != status::ok) return status;
    const auto text = data.stored->settings.find(name);
    if (!text) return status::not_found;
    value.Assign(text->data(), static_cast<std::ptrdiff_t>(text->size()));
    return status::ok;
}

std::int32_t settings_provider_impl::read_testcase_ids(string_list& ids) {
    checked_lock lock(state_mutex);
    ids.Clear();
    if (!data.stored) return status::ok;
    try {
        for (const std::string& id : data.stored->ids) {
            string entry;
            entry.Assign(id.data(), static_cast<std::ptrdiff_t>(id.size()));
            ids.Append(entry);
        }
    } catch (...) {
        ids.Clear();  // half a list would pass for the whole one
        throw;
    }
    return status::ok;
}

std::int32_t settings_provider_impl::refresh_for_read_unsafe(std::int32_t cached_only,
                                                             std::optional<std::uint32_t> timeout_ms) {
    if (cached_only == 0) {
        if (update_settings_unsafe(timeout_ms) != 0) return status::refresh_failed;
        // A listener that refreshes while it is being notified runs on the
        // request thread itself: it has the fresh answer in hand, and asking
        // the thread to publish it again would have the listener refresh
        // again, without end.
        if (!request_thread.is_current_unsafe()) {
            notify_pending = true;
            if (request_thread.running_unsafe())
                wake_condition.notify_one();
            else
                start_thread_unsafe();
        }
    }
    return data.stored ? status::ok : status::not_found;
}

}  // namespace splitrun
