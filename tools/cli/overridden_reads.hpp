#pragma once
// Where a value a read returned came from. The library applies
// splitrun_overrides.json itself (unless built without it), so what a read
// returns is what the host sees; a value is marked as forced when the file
// forces that name and the library returned the forced value. A read the
// library failed (a failed refresh) stays failed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli_output.hpp"
#include "overrides_file.hpp"

namespace splitrun::cli {

// Where a printed value came from, in the words of the typed reads.
enum class value_origin { cloud, stored, stored_after_failed_refresh, override_file };

const char* origin_name(value_origin origin);

struct sourced_setting {
    std::string name;
    std::string value;  // compact JSON text
    value_origin origin = value_origin::cloud;
};

// One setting: the library's value (absent when it returned none, status 6)
// and where it came from; none when the library gave none.
std::optional<sourced_setting> resolve_setting(const std::string& name,
                                               const std::optional<std::string>& library_value,
                                               value_origin library_origin, const overrides* forced);

// Every setting the library returned, sorted by name, with where each came from.
std::vector<sourced_setting> resolve_settings(const std::vector<setting_text>& library_settings,
                                              value_origin library_origin, const overrides* forced);

struct sourced_ids {
    std::vector<std::string> ids;
    bool forced = false;
};

// The test-case ids the library returned, marked forced when they are the
// forced list.
std::optional<sourced_ids> resolve_ids(const std::optional<std::vector<std::string>>& library_ids,
                                       const overrides* forced);

}  // namespace splitrun::cli
