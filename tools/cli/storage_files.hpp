#pragma once
// What splitrun-cli learns from the two files of a storage folder before it
// hands the folder to the library: whether an application id and version are
// known and how often the library will refresh. The library reads the same
// files itself; these readers only let the CLI name a missing precondition
// and tell what the background refresh will do.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace splitrun::cli {

inline constexpr char config_file_name[] = "splitrun_config.json";
inline constexpr char storage_file_name[] = "splitrun_storage.json";
// The CLI's own file: the application id of the last --app-id, so that later
// runs against the folder need not repeat it. The library never reads it.
inline constexpr char cli_file_name[] = "splitrun_cli.json";

// The library's own request time-out when splitrun_config.json sets none.
inline constexpr std::int32_t library_request_timeout_ms = 5000;

// The keys of splitrun_config.json the CLI cares about. A key that the
// library would not take (a wrong type, a number beyond 32 bits, a file that
// is not JSON) is absent here too.
struct config_hints {
    std::optional<std::string> app_id;
    std::optional<std::int32_t> update_interval_ms;
    std::optional<std::int32_t> request_timeout_ms;
    std::optional<std::int32_t> request_min_delay_s;
    std::optional<std::int32_t> request_max_delay_s;
};

config_hints read_config_hints(std::string_view file_text);

// The application version splitrun_storage.json holds, if the library would
// load it.
std::optional<std::string> read_stored_app_version(std::string_view file_text);

// What `status` and `fields list` show of splitrun_storage.json. A file the
// library would not load has `problem` set and nothing else.
struct storage_facts {
    std::string problem;
    std::optional<std::string> app_version;
    bool has_answer = false;                          // a "cache": settings and ids of an accepted answer
    std::optional<std::int64_t> last_update_seconds;  // since 1970, UTC
    std::size_t settings = 0;
    std::vector<std::string> ids;                             // sorted
    std::vector<std::pair<std::string, std::string>> fields;  // as stored
};

storage_facts read_storage_facts(std::string_view file_text);

// splitrun_cli.json: its application id, if the file is one this CLI wrote.
std::optional<std::string> read_remembered_app_id(std::string_view file_text);
std::string remembered_app_id_file(const std::string& app_id);

// Seconds since 1970 as "2024-03-05T11:00:01Z".
std::string utc_text(std::int64_t seconds);

}  // namespace splitrun::cli
