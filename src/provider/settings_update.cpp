// One settings update: ask the cloud, take the answer apart, replace the
// stored settings, report a change of the test-case ids, save. The provider
// lock is held only to prepare the request and to commit the answer: while
// the cloud is waited for and asked, while its answer is read and while the
// storage file is written, readers, setters and the destructor go on.
#include <algorithm>
#include <chrono>
#include <utility>

#include "diagnostics/log.hpp"
#include "provider/operation_tags.hpp"
#include "provider/settings_provider_impl.hpp"
#include "settings/server_response.hpp"

namespace splitrun {

namespace {

constexpr std::uint32_t default_request_timeout_ms = 5000;

// The status snapshot's word for a request that failed; the log has the detail.
std::string request_failure_reason(std::int32_t failure, std::uint32_t timeout_ms) {
    if (failure == 1)
        return fmt::format(
            "the cloud did not answer within {} ms, or its answer was refused (the log says which)",
            timeout_ms);
    return fmt::format("the cloud library's request failed with status {}", failure);
}

}  // namespace

settings_provider_impl::refresh_outcome settings_provider_impl::update_settings_unsafe(
    checked_lock& lock, std::optional<std::uint32_t> timeout_ms, refresh_origin origin) {
    const bool from_thread = origin == refresh_origin::request_thread;
    // An edited overrides file is seen at each refresh, and its change is
    // published to the listeners like an update.
    if (overrides_changed_unsafe() && !request_thread.is_current_unsafe()) {
        notify_pending = true;
        if (request_thread.running_unsafe()) wake_condition.notify_one();
    }
    if (serving_locally_unsafe()) return refresh_outcome::local;
    // A host read's time-out bounds its whole wait: the wait for a refresh
    // already in flight, the wait for the cloud and the request. The request
    // thread always uses the configured time-out for its own request.
    const std::uint32_t budget =
        timeout_ms.value_or(config.request_timeout.value_or(default_request_timeout_ms));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget);

    // Refreshes run one at a time. A host read takes the result of the one in
    // flight when that asked with the parameters the read would send; the
    // request thread recomputes its schedule instead.
    bool waited = false;
    while (refresh_in_flight) {
        const std::uint64_t awaited = refreshes_started;
        const auto ended = [&]() SPLITRUN_NO_THREAD_SAFETY_ANALYSIS {
            return !refresh_in_flight || refreshes_started != awaited || (from_thread && stop_requested);
        };
        if (from_thread) {
            lock.wait(refresh_ended, ended);
            if (stop_requested) return refresh_outcome::failed;
        } else if (!lock.wait_until(refresh_ended, deadline, ended)) {
            diagnostics::log_failure(tags::update_settings,
                                     "Refresh in flight still running after {}ms: no request made", budget);
            note_refresh_failed_unsafe(
                fmt::format("another refresh was still running after {} ms: no request made", budget));
            return refresh_outcome::failed;
        }
        waited = true;
        const bool same_request =
            last_refresh.number == awaited && last_refresh.parameters == parameters_version;
        if (!from_thread && same_request && last_refresh.committed) return refresh_outcome::adopted;
    }
    if (from_thread && waited) return refresh_outcome::superseded;
    if (!config.app_id || !data.app_version) {
        note_refresh_failed_unsafe(!config.app_id ? "no app id set (set_app_id or the config file's app_id)"
                                                  : "no app version set (set_app_version)");
        return refresh_outcome::failed;
    }

    // Copies of what the request sends: the lock is released while it runs.
    const std::string app_id = *config.app_id;
    const std::string app_version = *data.app_version;
    const field_map fields = data.fields;
    // What waiting for another refresh took is taken off a read's request.
    std::uint32_t request_timeout = budget;
    if (waited) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        request_timeout = static_cast<std::uint32_t>(std::clamp<std::int64_t>(left.count(), 0, budget));
    }

    refresh_in_flight = true;
    const std::uint64_t number = ++refreshes_started;
    const std::uint64_t parameters = parameters_version;
    // The settings the answer replaces, freed without the provider lock: a
    // large answer's take a millisecond and more to give back.
    std::optional<stored_settings> replaced;
    try {
        std::optional<stored_settings> record;
        std::int32_t failure = 0;
        {
            const unlocked_scope unlocked(lock);
            auto answer =
                cloud_client->request_settings(app_id.c_str(), app_version.c_str(), fields, request_timeout,
                                               from_thread ? &cloud_wait_abandoned : nullptr);
            if (answer)
                record = std::move(*answer);
            else
                failure = answer.error();
        }
        if (!record) {
            note_refresh_failed_unsafe(request_failure_reason(failure, request_timeout));
            end_refresh_unsafe(number, false, parameters);
            // Changes made meanwhile were left to this refresh to save.
            save_if_wanted_unsafe(lock);
            return refresh_outcome::failed;
        }
        replaced = commit_answer_unsafe(std::move(*record));
    } catch (...) {
        note_refresh_failed_unsafe("failed inside the library (see the log)");
        end_refresh_unsafe(number, false, parameters);
        save_if_wanted_unsafe(lock);
        throw;
    }
    note_refresh_succeeded_unsafe();
    end_refresh_unsafe(number, true, parameters);
    // The change event is out: now the save, of this answer with every change
    // made meanwhile, without the provider lock.
    save_if_wanted_unsafe(lock);
    if (replaced) {
        const unlocked_scope unlocked(lock);
        replaced.reset();
    }
    return refresh_outcome::committed;
}

std::optional<stored_settings> settings_provider_impl::commit_answer_unsafe(stored_settings record) {
    // What readers see is made first: until it is published nothing has
    // changed, and from then on nothing throws.
    note_settings_replaced_unsafe();
    published.publish(view_with_overrides_unsafe(&record));
    stored_from_answer = true;
    std::optional<stored_settings> previous = std::exchange(data.stored, std::move(record));
    static const id_set nothing_stored;
    const id_set& old_ids = previous ? previous->ids : nothing_stored;
    // The settings as stored are those the answer brought, the fields and the
    // folder those of now: a setter that ran while the cloud was asked keeps
    // its effect.
    if (testcase_ids_changed(old_ids, data.stored->ids)) report_testcase_change_unsafe(old_ids);
    // Saved once the refresh has ended (update_settings_unsafe). The answer is
    // held either way; a save that fails says why, and the next one saves again.
    save_wanted = true;
    return previous;
}

void settings_provider_impl::end_refresh_unsafe(std::uint64_t number, bool committed,
                                                std::uint64_t parameters) noexcept {
    refresh_in_flight = false;
    last_refresh = {number, committed, parameters};
    refresh_ended.notify_all();
}

void settings_provider_impl::request_parameters_changed_unsafe() noexcept {
    ++parameters_version;
}

void settings_provider_impl::report_testcase_change_unsafe(const id_set& old_ids) noexcept {
    // "tescase" (sic) in both lines: hosts' log readers match them as the
    // established log has always spelt them.
    diagnostics::log_message(tags::update_settings, "tescase_ids changed");
    if (!tolva_report_enabled || !event_client) return;
    diagnostics::log_message(tags::update_settings, "Report tescase changes to tolva");
    // The new settings are in place by now: an event that cannot be made must
    // not undo them, nor keep them from being saved.
    try {
        const auto anon_id = data.fields.find("anon_id");
        const std::int32_t result =
            event_client->report_new_testcase(old_ids, data.stored->ids, *data.app_version,
                                              anon_id != data.fields.end() ? anon_id->second : std::string());
        diagnostics::log_message(tags::update_settings, "Report result: {}", result);
    } catch (const std::exception& error) {
        diagnostics::log_failure(tags::update_settings, "Report failed: {}", error.what());
    }
}

}  // namespace splitrun
