#pragma once
// What splitrun-cli prints on stdout, as plain data in and text out, so that
// both forms (for people, and --json for scripts) are tested natively.
#include <nlohmann/json.hpp>
#include <optional>
#include <splitrun/settings_changes.hpp>
#include <string>
#include <utility>
#include <vector>

namespace splitrun::cli {

// A setting as the library hands it out: its name and its compact JSON text.
using setting_text = std::pair<std::string, std::string>;

// Each result ends with a line end. The JSON forms put a value text in as the
// JSON value it is, not as a string; a text that is no JSON becomes a string.
std::string format_value(const std::string& name, const std::string& value_text, bool json);
std::string format_values(const std::vector<setting_text>& settings, bool json);
std::string format_ids(std::vector<std::string> ids, bool json);

// One update of watch: its number from 1, the local time as HH:MM:SS for
// people and the UTC time as an ISO 8601 text for scripts.
struct update_stamp {
    int number = 0;
    std::string local_time;
    std::string utc_time;
};
std::string format_update(const update_stamp& stamp, const settings_changes& changes, bool json);

// The reads with where each value came from. The text forms mark a forced
// value with "[override]" and a stored value served after a failed refresh
// with "[stored after a failed refresh]"; the JSON forms name the source of
// every value ("cloud", "stored", "stored_after_failed_refresh", "override").
struct sourced_setting;
struct sourced_ids;
enum class value_origin;
std::string format_sourced_value(const sourced_setting& setting, bool json);
std::string format_sourced_values(const std::vector<sourced_setting>& settings, bool json);
std::string format_sourced_ids(const sourced_ids& ids, value_origin library_origin, bool json);

// A value text as the JSON value it is; a text that is no JSON as a string.
nlohmann::json json_value_of(const std::string& value_text);

// Compact, UTF-8 kept as it is, with a line end.
std::string json_line(const nlohmann::json& document);

struct file_version {
    std::string path;
    std::optional<std::string> version;  // none: unreadable, see problem
    std::string problem;
};
std::string format_versions(const file_version& cli, const file_version& library, bool json);

}  // namespace splitrun::cli
