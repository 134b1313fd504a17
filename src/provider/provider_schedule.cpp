// The request thread's work: when the next update is due, the update itself,
// and handing its result to the listeners.
#include <algorithm>
#include <system_error>

#include "diagnostics/log.hpp"
#include "platform/system/clock.hpp"
#include "provider/operation_guard.hpp"
#include "provider/operation_tags.hpp"
#include "provider/request_schedule.hpp"
#include "provider/settings_provider_impl.hpp"

namespace splitrun {

namespace {
// After an unexpected failure the request thread waits this long before its
// next pass, so that a failure that repeats cannot make it spin.
constexpr std::int64_t failure_pause_ticks = ticks_per_second;
// How often the thread looks at the overrides file, there or not.
constexpr std::int64_t overrides_check_ticks = ticks_per_second;
}  // namespace

void settings_provider_impl::start_thread() {
    checked_lock lock(state_mutex);
    start_thread_unsafe();
}

void settings_provider_impl::start_thread_unsafe() {
    request_thread.start_unsafe([this] { request_thread_main(); });
}

void settings_provider_impl::stop_thread() {
    bool on_own_thread = false;
    {
        checked_lock lock(state_mutex);
        stop_requested = true;
        on_own_thread = request_thread.is_current_unsafe();
    }
    // Whatever the thread waits for ends now: its schedule, a refresh in
    // flight elsewhere, or the cloud to come up. An ask already handed to
    // the cloud library runs to its own time-out.
    wake_condition.notify_one();
    refresh_ended.notify_all();
    cloud_wait_abandoned = true;
    cloud_client->stop_waiting();
    if (on_own_thread) {
        // A listener stopping its own thread: the loop ends after the
        // notification, and a later stop from another thread joins it.
        const std::error_code deadlock = std::make_error_code(std::errc::resource_deadlock_would_occur);
        diagnostics::log_message(tags::stop_request_thread, "{}", std::system_error(deadlock).what());
        return;
    }
    request_thread.join(tags::stop_request_thread);
}

void settings_provider_impl::request_thread_main() noexcept {
    bool destroy_here = false;
    // Only taking the lock can fail outside a pass; the thread then ends
    // rather than the process.
    run_guarded(tags::request_thread_main, "Exception", [&] {
        {
            checked_lock lock(state_mutex);
            thread_start_time = now_ticks();
        }
        for (bool more = true; more;) {
            if (!run_guarded(tags::request_thread_main, "Exception", [&] { more = run_request_pass(); }))
                pause_after_failure();
        }
        checked_lock lock(state_mutex);
        (void)settle_saves_unsafe(lock);
        // A save still failing is retried by the save retry thread from now on.
        if (save_failures.pending() && !destroy_pending) wake_save_retries_unsafe();
        request_thread.finished_unsafe();
        destroy_here = destroy_pending;
    });
    // A listener destroyed the provider: this thread finishes it, last.
    if (destroy_here) finish_destruction_on_own_thread();
}

bool settings_provider_impl::run_request_pass() {
    checked_lock lock(state_mutex);
    // Changes left to this thread while it held the save lock are written
    // first; a thread that waits for the lock gets it.
    save_at_pass_start_unsafe();
    if (stop_requested) return false;
    // A failed save due again is written by this pass: its update's save, or
    // the one before it waits.
    (void)want_due_retry_unsafe();
    // An edited overrides file is seen at each pass, and published.
    if (overrides_changed_unsafe()) notify_pending = true;
    if (notify_pending)
        notify_listeners(lock);
    else
        run_schedule_step(lock);
    return !stop_requested;
}

void settings_provider_impl::pause_after_failure() {
    checked_lock lock(state_mutex);
    wait_until(lock, saturating_add(now_ticks(), failure_pause_ticks));
}

schedule_state settings_provider_impl::schedule_state_unsafe() const {
    schedule_state state;
    state.now = now_ticks();
    state.update_interval = config.update_interval;
    if (data.stored) state.last_update = data.stored->last_update;
    state.initial_delay_pending = initial_delay_pending;
    state.random_request_delay = random_request_delay;
    state.thread_start_time = thread_start_time.value_or(state.now);
    if (!data.stored) state.last_failed_attempt = failed_attempt_without_settings;
    return state;
}

bool settings_provider_impl::update_due_now_unsafe() const {
    return next_schedule_step(schedule_state_unsafe()).run_update && !serving_locally_unsafe();
}

void settings_provider_impl::run_schedule_step(checked_lock& lock) {
    const schedule_state state = schedule_state_unsafe();
    const schedule_step step = next_schedule_step(state);
    if (step.clear_initial_delay) initial_delay_pending = false;
    // Overrides that serve locally make no request: the thread only watches
    // their file.
    if (!step.run_update || serving_locally_unsafe()) return wait_until(lock, step.wait_until);
    if (state.last_update && *state.last_update > state.now)
        diagnostics::log_message(
            tags::request_thread_main,
            "Last update {} s ahead of the clock (set back since?): an update is due now",
            (*state.last_update - state.now) / ticks_per_second);

    const bool had_settings = data.stored.has_value();
    refresh_outcome outcome = refresh_outcome::failed;
    // Nothing changed when the update throws: it counts as failed and the
    // schedule goes on. (The lock is held here; the analysis cannot follow it
    // into the guard's call of the lambda.)
    run_guarded(tags::request_thread_main, "Exception", [&]() SPLITRUN_NO_THREAD_SAFETY_ANALYSIS {
        outcome = update_settings_unsafe(lock, std::nullopt, refresh_origin::request_thread);
    });
    switch (outcome) {
        case refresh_outcome::committed:
        case refresh_outcome::adopted:
            return notify_listeners(lock);
        case refresh_outcome::superseded:
        case refresh_outcome::local:
            return;  // another refresh ran meanwhile, or none is made: the next pass looks again
        case refresh_outcome::failed:
            break;
    }
    // A failed attempt counts as the last update, so the next one comes an
    // interval later.
    if (had_settings && data.stored) data.stored->last_update = state.now;
    if (!data.stored) failed_attempt_without_settings = state.now;
    wait_until(lock, step.wait_until);
}

void settings_provider_impl::notify_listeners(checked_lock& lock) {
    // Cleared before the lock is released: a refresh during the notification
    // sets it again and is published on the next pass.
    notify_pending = false;
    // The committed state is shared, not copied.
    const published_state::pointer state = published.current();
    if (!state) return;
    const unlocked_scope unlocked(lock);
    listeners.publish(*state);
}

void settings_provider_impl::wait_until(checked_lock& lock, std::int64_t deadline) {
    // Nothing is left unsaved while the thread sleeps. A save lets the lock
    // go, and what changed meanwhile is looked at afresh by the next pass.
    if (settle_saves_unsafe(lock)) return;
    if (stop_requested || notify_pending) return;
    // A failed save is tried again when its pause ends, whether or not an
    // update is due; when it is wanted already, whoever writes next takes it.
    if (save_failures.pending() && !save_wanted)
        deadline = std::min(deadline, save_failures.next_retry(now_ticks()));
    // A change of the status is told before the thread sleeps, whichever
    // thread made it; telling lets the lock go, so the next pass looks again.
    if (tell_status_change_unsafe(lock)) return;
    // Once overrides are allowed, a file made, edited or removed is seen
    // within a second, without a restart and without waiting for the next
    // update: one look at the file's stamp a second.
    if (watching_overrides_unsafe())
        deadline = std::min(deadline, saturating_add(now_ticks(), overrides_check_ticks));
    lock.wait_until(wake_condition, to_time_point(deadline));
}

}  // namespace splitrun
