#pragma once
// What a read shows once splitrun_overrides.json is applied by the mode's
// rule: local_over_remote and local_only let a forced value win;
// remote_over_local lets it serve only a name the library did not return.
// A read the library failed (a failed refresh) stays failed: no forced value
// stands in for an answer that did not come.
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
// and where it came from; none when neither the library nor the overrides
// give the name.
std::optional<sourced_setting> resolve_setting(const std::string& name,
                                               const std::optional<std::string>& library_value,
                                               value_origin library_origin, const overrides* forced);

// Every setting, sorted by name: the library's (empty when it had nothing
// stored) with the forced ones applied.
std::vector<sourced_setting> resolve_settings(const std::vector<setting_text>& library_settings,
                                              value_origin library_origin, const overrides* forced);

struct sourced_ids {
    std::vector<std::string> ids;
    bool forced = false;
};

// The test-case ids: the forced list replaces the library's in the local
// modes; with remote_over_local it serves only when the library has no
// answer stored (`library_ids` absent).
std::optional<sourced_ids> resolve_ids(const std::optional<std::vector<std::string>>& library_ids,
                                       const overrides* forced);

}  // namespace splitrun::cli
