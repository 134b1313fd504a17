#pragma once
// What splitrun-cli prints on stdout, as plain data in and text out, so that
// both forms (for people, and --json for scripts) are tested natively.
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

struct file_version {
    std::string path;
    std::optional<std::string> version;  // none: unreadable, see problem
    std::string problem;
};
std::string format_versions(const file_version& cli, const file_version& library, bool json);

}  // namespace splitrun::cli
