// The status interface: a snapshot of what the provider is doing, the host's
// consent to local overrides, and where a value comes from. Each takes the
// provider lock for a moment only: none waits for a refresh or a save.
#include <exception>
#include <string>

#include "diagnostics/log.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/wide_text.hpp"
#include "provider/operation_guard.hpp"
#include "provider/operation_tags.hpp"
#include "provider/overrides_switch.hpp"
#include "provider/settings_provider_impl.hpp"

namespace splitrun {

namespace {

std::int64_t now_ms() noexcept {
    return now_ticks() / ticks_per_millisecond;
}

std::string reason_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "not a standard exception";
    }
}

// The snapshot's texts, copied under the lock and handed to the host's
// strings without it.
struct status_texts {
    std::string last_failure_reason;
    std::string storage_load_reason;
    std::string storage_save_reason;
    std::string storage_folder;
    std::string event_library_reason;
};

bool assign_host_text(string& target, const std::string& text) noexcept {
    return call_host(tags::get_status, "The host's string threw",
                     [&] { target.Assign(text.data(), static_cast<std::ptrdiff_t>(text.size())); });
}

}  // namespace

std::int32_t settings_provider_impl::fill_status(status_snapshot& snapshot) {
    status_texts texts;
    {
        checked_lock lock(state_mutex);
        snapshot.state =
            provider_state_of(refreshes, published.current() != nullptr, serving_locally_unsafe());
        snapshot.last_success_time = refreshes.last_success_ms;
        snapshot.last_failure_time = refreshes.last_failure_ms;
        snapshot.last_failure_status = refreshes.last_failure_status;
        texts.last_failure_reason = refreshes.last_failure_reason;
        snapshot.storage_load = storage_loaded.outcome;
        snapshot.storage_load_error = storage_loaded.system_error;
        texts.storage_load_reason = storage_loaded.reason;
        snapshot.storage_save = storage_saved.outcome;
        snapshot.storage_save_error = storage_saved.system_error;
        snapshot.storage_save_time = storage_saved.time_ms;
        texts.storage_save_reason = storage_saved.reason;
        if (storage_path) texts.storage_folder = to_utf8(*storage_path);
        snapshot.cloud_library = library_state::loaded;  // no provider exists without it
        snapshot.event_library = event_client            ? library_state::loaded
                                 : event_library_refused ? library_state::refused
                                                         : library_state::not_loaded;
        if (event_library_refused) texts.event_library_reason = reason_of(event_library_refused);
        snapshot.overrides = !overrides_are_taken() ? overrides_state::not_in_this_build
                             : !overrides_allowed   ? overrides_state::not_allowed
                             : forced.active        ? overrides_state::active
                             : forced.stamp         ? overrides_state::invalid
                                                    : overrides_state::none;
        snapshot.overrides_mode = forced.active ? static_cast<std::int32_t>(forced.active->mode) : 0;
        snapshot.overridden_settings =
            forced.active ? static_cast<std::uint32_t>(forced.active->settings.size()) : 0;
        snapshot.testcase_ids_forced = forced.active && forced.active->testcase_ids ? 1 : 0;
    }
    // The cloud client's lock is the innermost: taken alone.
    snapshot.cloud_up = cloud_client->is_up() ? 1 : 0;
    const bool assigned = assign_host_text(snapshot.last_failure_reason, texts.last_failure_reason) &&
                          assign_host_text(snapshot.storage_load_reason, texts.storage_load_reason) &&
                          assign_host_text(snapshot.storage_save_reason, texts.storage_save_reason) &&
                          assign_host_text(snapshot.storage_folder, texts.storage_folder) &&
                          assign_host_text(snapshot.event_library_reason, texts.event_library_reason);
    return assigned ? status::ok : status::refresh_failed;
}

std::int32_t settings_provider_impl::permit_overrides(std::int32_t allowed) {
    if (!overrides_are_taken()) {
        diagnostics::log_message(tags::allow_overrides, "This build does not take overrides");
        return status::not_in_this_build;
    }
    const bool allow = allowed != 0;
    checked_lock lock(state_mutex);
    if (allow == overrides_allowed) return status::ok;
    overrides_allowed = allow;
    diagnostics::log_message(
        tags::allow_overrides, "{}",
        allow ? "Overrides allowed by the host" : "Overrides no longer allowed by the host");
    bool changed = false;
    if (allow) {
        // The file as it is now, as if it had just been made.
        forced.stamp.reset();
        changed = overrides_changed_unsafe();
    } else if (forced.active) {
        published.publish(view_of(data.stored ? &*data.stored : nullptr));
        forced.active.reset();
        changed = true;
    }
    if (changed) {
        notify_pending = true;
        if (request_thread.running_unsafe()) wake_condition.notify_one();
    }
    return status::ok;
}

std::int32_t settings_provider_impl::find_value_origin(const char* name, std::int32_t& origin) {
    if (name == nullptr) return status::invalid_argument;
    checked_lock lock(state_mutex);
    const published_state::pointer view = published.current();
    if (!view || !view->settings.find(name)) return status::not_found;
    const bool stored_has = data.stored && data.stored->settings.find(name);
    const overrides* active = forced.active ? &*forced.active : nullptr;
    const bool forced_serves = active != nullptr && active->find(name) != nullptr &&
                               (active->mode != override_mode::remote_over_local || !stored_has);
    origin = forced_serves        ? value_origin::overridden
             : stored_from_answer ? value_origin::cloud
                                  : value_origin::stored;
    return status::ok;
}

void settings_provider_impl::note_refresh_succeeded_unsafe() noexcept {
    refreshes.succeeded(now_ms());
}

void settings_provider_impl::note_refresh_failed_unsafe(std::string_view reason) noexcept {
    std::string text;
    try {
        text.assign(reason);
    } catch (...) {
        // Without memory for its reason the failure is still told, with none.
    }
    refreshes.failed(now_ms(), status::refresh_failed, std::move(text));
}

void settings_provider_impl::note_storage_loaded_unsafe(storage_file_report report) noexcept {
    report.time_ms = now_ms();
    storage_loaded = std::move(report);
}

void settings_provider_impl::note_storage_saved_unsafe(storage_file_report report) noexcept {
    report.time_ms = now_ms();
    storage_saved = std::move(report);
}

}  // namespace splitrun
