#pragma once
// Wall-clock time as the provider keeps it: 100-nanosecond ticks since
// 1 January 1970 UTC, so a deadline is a time point plus a duration.
#include <chrono>
#include <cstdint>
#include <limits>

namespace splitrun {

using ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

inline constexpr std::int64_t ticks_per_millisecond = 10'000;
inline constexpr std::int64_t ticks_per_second = 10'000'000;
inline constexpr std::int64_t one_day_ticks = 864'000'000'000;

inline std::int64_t now_ticks() noexcept {
    return std::chrono::duration_cast<ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// a + b without wrapping: far-off deadlines stay far off.
constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b)
        return std::numeric_limits<std::int64_t>::max();
    if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b)
        return std::numeric_limits<std::int64_t>::min();
    return a + b;
}

// A tick count as a system-clock time point, clamped to what the clock holds.
inline std::chrono::system_clock::time_point to_time_point(std::int64_t tick_count) noexcept {
    using clock_duration = std::chrono::system_clock::duration;
    constexpr auto limit = std::chrono::duration_cast<ticks>(clock_duration::max()).count() / 2;
    const std::int64_t clamped = tick_count > limit ? limit : (tick_count < -limit ? -limit : tick_count);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<clock_duration>(ticks(clamped)));
}

}  // namespace splitrun
