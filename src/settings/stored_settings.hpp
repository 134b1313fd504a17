#pragma once
// The last accepted settings answer and the ways its values are read.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_set>

#include "settings/settings_values.hpp"

namespace splitrun {

struct stored_settings {
    std::int64_t last_update = 0;  // 100-nanosecond ticks since 1 January 1970 UTC
    settings_values settings;      // as the service sent them; normally an object
    std::unordered_set<std::string> ids;

    friend bool operator==(const stored_settings&, const stored_settings&) = default;
};

// Calls visit(name, value) for each member of `settings` in its own order: an
// object's names (ascending byte order), an array's positions "0", "1", ...,
// a single value once with the empty name, and nothing at all for null.
template <typename Visit>
void for_each_member(const nlohmann::json& settings, Visit&& visit) {
    if (settings.is_object()) {
        for (const auto& [name, value] : settings.items()) visit(name, value);
    } else if (settings.is_array()) {
        std::size_t position = 0;
        for (const auto& value : settings) visit(std::to_string(position++), value);
    } else if (!settings.is_null() && !settings.is_discarded()) {
        visit(std::string(), settings);
    }
}

}  // namespace splitrun
