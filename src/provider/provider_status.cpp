// The status interface: a snapshot of what the provider is doing, the host's
// consent to local overrides, and where a value comes from. Each takes the
// provider lock for a moment only: none waits for a refresh or a save.
#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <tuple>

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

bool assign_host_text(string& target, const std::string& text) noexcept {
    return call_host(tags::get_status, "The host's string threw",
                     [&] { target.Assign(text.data(), static_cast<std::ptrdiff_t>(text.size())); });
}

auto change_key(const status_facts& facts) {
    return std::tie(facts.state, facts.last_failure_status, facts.last_failure_reason,
                    facts.storage_load.outcome, facts.storage_load.system_error, facts.storage_load.reason,
                    facts.storage_save.outcome, facts.storage_save.system_error, facts.storage_save.reason,
                    facts.storage_folder, facts.event_library, facts.event_library_reason, facts.overrides,
                    facts.overrides_mode, facts.overridden_settings, facts.testcase_ids_forced);
}

// The host's hook through the receiver of its channel: contained, and its
// first failure logged (its next ones would only repeat it).
diagnostics::log_hook_channel::receiver receiver_for(log_hook* hook) {
    auto told = std::make_shared<std::atomic<bool>>(false);
    return [hook, told](std::string_view line) {
        const bool tell = !told->load();
        const bool returned = call_host(
            tags::set_log_hook, "The log hook threw (logged once)",
            [&] { hook->on_log_line(line.data(), static_cast<std::uint32_t>(line.size())); }, tell);
        if (!returned) told->store(true);
    };
}

}  // namespace

bool status_facts::same_apart_from_times(const status_facts& other) const {
    return change_key(*this) == change_key(other);
}

status_facts settings_provider_impl::status_facts_unsafe() const {
    status_facts facts;
    facts.state = provider_state_of(refreshes, published.current() != nullptr, serving_locally_unsafe());
    facts.last_success_time = refreshes.last_success_ms;
    facts.last_failure_time = refreshes.last_failure_ms;
    facts.last_failure_status = refreshes.last_failure_status;
    facts.last_failure_reason = refreshes.last_failure_reason;
    facts.storage_load = storage_loaded;
    facts.storage_save = storage_saved;
    if (storage_path) facts.storage_folder = to_utf8(*storage_path);
    facts.event_library = event_client            ? library_state::loaded
                          : event_library_refused ? library_state::refused
                                                  : library_state::not_loaded;
    if (event_library_refused) facts.event_library_reason = reason_of(event_library_refused);
    facts.overrides = !overrides_are_taken() ? overrides_state::not_in_this_build
                      : !overrides_allowed   ? overrides_state::not_allowed
                      : forced.active        ? overrides_state::active
                      : forced.stamp         ? overrides_state::invalid
                                             : overrides_state::none;
    facts.overrides_mode = forced.active ? static_cast<std::int32_t>(forced.active->mode) : 0;
    facts.overridden_settings =
        forced.active ? static_cast<std::uint32_t>(forced.active->settings.size()) : 0;
    facts.testcase_ids_forced = forced.active && forced.active->testcase_ids ? 1 : 0;
    return facts;
}

std::int32_t settings_provider_impl::fill_status(status_snapshot& snapshot) {
    status_facts facts;
    {
        checked_lock lock(state_mutex);
        facts = status_facts_unsafe();
    }
    snapshot.state = facts.state;
    snapshot.last_success_time = facts.last_success_time;
    snapshot.last_failure_time = facts.last_failure_time;
    snapshot.last_failure_status = facts.last_failure_status;
    snapshot.storage_load = facts.storage_load.outcome;
    snapshot.storage_load_error = facts.storage_load.system_error;
    snapshot.storage_save = facts.storage_save.outcome;
    snapshot.storage_save_error = facts.storage_save.system_error;
    snapshot.storage_save_time = facts.storage_save.time_ms;
    snapshot.cloud_library = library_state::loaded;  // no provider exists without it
    snapshot.event_library = facts.event_library;
    snapshot.overrides = facts.overrides;
    snapshot.overrides_mode = facts.overrides_mode;
    snapshot.overridden_settings = facts.overridden_settings;
    snapshot.testcase_ids_forced = facts.testcase_ids_forced;
    // The cloud client's lock is the innermost: taken alone.
    snapshot.cloud_up = cloud_client->is_up() ? 1 : 0;
    const bool assigned = assign_host_text(snapshot.last_failure_reason, facts.last_failure_reason) &&
                          assign_host_text(snapshot.storage_load_reason, facts.storage_load.reason) &&
                          assign_host_text(snapshot.storage_save_reason, facts.storage_save.reason) &&
                          assign_host_text(snapshot.storage_folder, facts.storage_folder) &&
                          assign_host_text(snapshot.event_library_reason, facts.event_library_reason);
    return assigned ? status::ok : status::refresh_failed;
}

std::int32_t settings_provider_impl::register_status_listener(status_listener* listener) {
    if (listener == nullptr) return status::invalid_argument;
    status_listeners.add(listener);
    return status::ok;
}

std::int32_t settings_provider_impl::unregister_status_listener(status_listener* listener) {
    if (listener == nullptr) return status::invalid_argument;
    status_listeners.remove(listener);
    return status::ok;
}

std::int32_t settings_provider_impl::use_log_hook(log_hook* hook, std::int32_t level) {
    if (hook == nullptr) {
        hook_channel.close();
        return status::ok;
    }
    if (level != log_level::failures && level != log_level::all) return status::invalid_argument;
    hook_channel.open(receiver_for(hook), static_cast<diagnostics::hook_level>(level));
    return status::ok;
}

void settings_provider_impl::status_may_have_changed_unsafe() noexcept {
    if (request_thread.running_unsafe() && !request_thread.is_current_unsafe()) wake_condition.notify_one();
}

bool settings_provider_impl::tell_status_change_unsafe(checked_lock& lock) {
    status_facts facts = status_facts_unsafe();
    if (status_told.same_apart_from_times(facts)) return false;
    const std::int32_t state = facts.state;
    status_told = std::move(facts);
    const unlocked_scope unlocked(lock);
    status_listeners.tell(state);
    return true;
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
        publish_forced_unsafe(view_of(data.stored ? &*data.stored : nullptr), std::nullopt);
        forced.active.reset();
        changed = true;
    }
    if (changed) {
        notify_pending = true;
        if (request_thread.running_unsafe()) wake_condition.notify_one();
    }
    return status::ok;
}

std::int32_t settings_provider_impl::tell_overrides_forcing(std::int32_t& forcing) noexcept {
    forcing = overrides_forcing.load(std::memory_order_acquire) ? 1 : 0;
    return status::ok;
}

std::int32_t settings_provider_impl::find_value_origin(const char* name, std::int32_t& origin) {
    if (name == nullptr) return status::invalid_argument;
    // From the published state, as a cached read answers, without the
    // provider lock: a typed read asks this after every value it finds. The
    // view and the answer flag are read one after the other, so a commit
    // between the two may name the origin of the state that follows.
    const bool from_answer = stored_from_answer.load(std::memory_order_acquire);
    return published.read([&](const published_view* view) {
        if (view == nullptr || !view->settings.find(name)) return status::not_found;
        origin = view->is_forced(name) ? value_origin::overridden
                 : from_answer         ? value_origin::cloud
                                       : value_origin::stored;
        return status::ok;
    });
}

void settings_provider_impl::note_refresh_succeeded_unsafe() noexcept {
    refreshes.succeeded(now_ms());
    status_may_have_changed_unsafe();
}

void settings_provider_impl::note_refresh_failed_unsafe(std::string_view reason) noexcept {
    diagnostics::log_failure(tags::update_settings, "Refresh failed: {}", reason);
    std::string text;
    try {
        text.assign(reason);
    } catch (...) {
        // Without memory for its reason the failure is still told, with none.
    }
    refreshes.failed(now_ms(), status::refresh_failed, std::move(text));
    status_may_have_changed_unsafe();
}

void settings_provider_impl::note_storage_loaded_unsafe(storage_file_report report) noexcept {
    report.time_ms = now_ms();
    storage_loaded = std::move(report);
    status_may_have_changed_unsafe();
}

void settings_provider_impl::note_storage_saved_unsafe(storage_file_report report) noexcept {
    report.time_ms = now_ms();
    storage_saved = std::move(report);
    status_may_have_changed_unsafe();
}

}  // namespace splitrun
