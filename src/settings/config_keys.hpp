#pragma once
// The keys of the configuration file and what each holds, in the order the
// library applies them: the one list that the library's reader and
// splitrun-cli's view of the file both follow.
#include <cstddef>

namespace splitrun::config_keys {

enum class holds { text, count };

struct key {
    const char* name;
    holds value;
};

inline constexpr key app_id{"app_id", holds::text};
inline constexpr key update_interval{"update_interval", holds::count};      // milliseconds
inline constexpr key request_timeout{"request_timeout", holds::count};      // milliseconds
inline constexpr key request_min_delay{"request_min_delay", holds::count};  // seconds
inline constexpr key request_max_delay{"request_max_delay", holds::count};  // seconds

// A key of a wrong type stops the reading there: the keys before it stay applied.
inline constexpr key in_order[] = {app_id, update_interval, request_timeout, request_min_delay,
                                   request_max_delay};

}  // namespace splitrun::config_keys
