#pragma once
// When the request thread next updates the settings, as pure arithmetic over
// the provider's state so that the rules can be tested without threads.
#include <cstdint>
#include <optional>

namespace splitrun {

// Intervals below this are raised to it for scheduling, so that an interval of
// zero or a few ticks lets host calls take the provider lock between updates.
inline constexpr std::int64_t minimum_update_interval_ticks = 10'000;  // 1 ms

// The first-request delay converts to milliseconds in 32 bits; larger delays
// are clamped to the largest that fits.
inline constexpr std::int32_t maximum_request_delay_seconds = 2'147'483;

struct schedule_state {
    std::int64_t now = 0;
    std::optional<std::int64_t> update_interval;  // as configured, ticks
    std::optional<std::int64_t> last_update;      // present when settings are stored
    bool initial_delay_pending = true;
    std::int32_t random_request_delay = 0;  // seconds
    std::int64_t thread_start_time = 0;
    // While nothing is stored: when the request thread's last update failed.
    // The next comes an interval later, whatever wakes the thread meanwhile.
    std::optional<std::int64_t> last_failed_attempt;
};

struct schedule_step {
    bool run_update = false;
    // Without an update: wait until then. With one: wait until then if it fails.
    std::int64_t wait_until = 0;
    bool clear_initial_delay = false;
};

std::int64_t request_delay_ticks(std::int32_t seconds) noexcept;

schedule_step next_schedule_step(const schedule_state& state) noexcept;

}  // namespace splitrun
