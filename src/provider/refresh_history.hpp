#pragma once
// What the status snapshot says of the refreshes: when the last one succeeded,
// when the last one failed and why, and what the provider can serve after
// them. Plain data and arithmetic, so that the states are tested without a
// provider.
#include <cstdint>
#include <string>

namespace splitrun {

struct refresh_history {
    std::int64_t last_success_ms = 0;  // since 1970, 0: never
    std::int64_t last_failure_ms = 0;
    std::int32_t last_failure_status = 0;
    std::string last_failure_reason;
    // Which of the two came last: times of the same millisecond do not say.
    bool last_one_failed = false;

    void succeeded(std::int64_t now_ms) noexcept;
    void failed(std::int64_t now_ms, std::int32_t status, std::string reason) noexcept;
    bool any_ended() const noexcept { return last_success_ms != 0 || last_failure_ms != 0; }
};

// The provider_state of the status interface: `values_served` when a cached
// read finds settings, `serving_locally` when overrides serve without the
// cloud.
std::int32_t provider_state_of(const refresh_history& history, bool values_served,
                               bool serving_locally) noexcept;

}  // namespace splitrun
