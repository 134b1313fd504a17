#include "provider/refresh_history.hpp"

#include <splitrun/settings_status.hpp>
#include <utility>

namespace splitrun {

void refresh_history::succeeded(std::int64_t now_ms) noexcept {
    last_success_ms = now_ms;
    last_one_failed = false;
}

void refresh_history::failed(std::int64_t now_ms, std::int32_t status, std::string reason) noexcept {
    last_failure_ms = now_ms;
    last_failure_status = status;
    last_failure_reason = std::move(reason);
    last_one_failed = true;
}

std::int32_t provider_state_of(const refresh_history& history, bool values_served,
                               bool serving_locally) noexcept {
    if (serving_locally) return provider_state::offline;
    if (!history.any_ended()) return provider_state::starting;
    if (!history.last_one_failed) return provider_state::fresh;
    return values_served ? provider_state::stale : provider_state::unavailable;
}

}  // namespace splitrun
