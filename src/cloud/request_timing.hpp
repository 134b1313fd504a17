#pragma once
// The wait for the cloud and the request itself share one time budget; this is
// what is left of it for the request once the wait is over.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace splitrun::cloud {

// timeout_ms less the whole milliseconds in elapsed (rounded toward zero). Zero
// or negative once the wait has used the budget up; passed on unchanged, so the
// library decides what a spent budget means. Saturates at the limits of the
// signed field the library takes, so a budget above its maximum stays a long
// one instead of wrapping to a negative value.
constexpr std::int32_t remaining_timeout_ms(std::uint32_t timeout_ms,
                                            std::chrono::nanoseconds elapsed) noexcept {
    const std::int64_t elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    const std::int64_t remaining = static_cast<std::int64_t>(timeout_ms) - elapsed_ms;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        remaining, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace splitrun::cloud
