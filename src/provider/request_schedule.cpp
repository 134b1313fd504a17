#include "provider/request_schedule.hpp"

#include <algorithm>

#include "platform/system/clock.hpp"

namespace splitrun {

std::int64_t request_delay_ticks(std::int32_t seconds) noexcept {
    const std::int32_t clamped = std::min(seconds, maximum_request_delay_seconds);
    const std::int32_t milliseconds = clamped * 1000;
    return static_cast<std::int64_t>(milliseconds) * ticks_per_millisecond;
}

schedule_step next_schedule_step(const schedule_state& state) noexcept {
    const std::optional<std::int64_t> interval =
        state.update_interval ? std::optional(std::max(*state.update_interval, minimum_update_interval_ticks))
                              : std::nullopt;
    const std::int64_t fallback = saturating_add(state.now, interval.value_or(one_day_ticks));

    schedule_step step;
    if (!state.last_update) {
        if (state.initial_delay_pending && state.random_request_delay > 0) {
            const std::int64_t first_request =
                saturating_add(state.thread_start_time, request_delay_ticks(state.random_request_delay));
            if (state.now < first_request) {
                step.wait_until = first_request;
                return step;
            }
            step.clear_initial_delay = true;
        }
        if (state.last_failed_attempt && *state.last_failed_attempt <= state.now) {
            const std::int64_t retry =
                saturating_add(*state.last_failed_attempt, interval.value_or(one_day_ticks));
            if (state.now < retry) {
                step.wait_until = retry;
                return step;
            }
        }
        step.run_update = true;
        step.wait_until = fallback;
        return step;
    }

    if (!interval) {
        step.wait_until = fallback;
        return step;
    }
    // A stored time in the future (the clock was ahead when it was taken,
    // then set right) is due now: waiting for it would stop the refreshes
    // until that time comes round, and each failed attempt would keep it.
    const std::int64_t due =
        *state.last_update > state.now ? state.now : saturating_add(*state.last_update, *interval);
    if (state.now < due) {
        step.wait_until = due;
        return step;
    }
    step.run_update = true;
    step.wait_until = saturating_add(due, *interval);
    return step;
}

}  // namespace splitrun
