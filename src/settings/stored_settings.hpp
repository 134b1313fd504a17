#pragma once
// The last accepted settings answer.
#include <cstdint>
#include <string>
#include <unordered_set>

#include "settings/settings_values.hpp"

namespace splitrun {

struct stored_settings {
    std::int64_t last_update = 0;  // 100-nanosecond ticks since 1 January 1970 UTC
    settings_values settings;      // as the service sent them; normally an object
    std::unordered_set<std::string> ids;

    friend bool operator==(const stored_settings&, const stored_settings&) = default;
};

}  // namespace splitrun
