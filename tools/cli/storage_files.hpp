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

namespace splitrun::cli {

inline constexpr char config_file_name[] = "splitrun_config.json";
inline constexpr char storage_file_name[] = "splitrun_storage.json";

// The keys of splitrun_config.json the CLI cares about. A key that the
// library would not take (a wrong type, a number beyond 32 bits, a file that
// is not JSON) is absent here too.
struct config_hints {
    std::optional<std::string> app_id;
    std::optional<std::int32_t> update_interval_ms;
    std::optional<std::int32_t> request_timeout_ms;
};

config_hints read_config_hints(std::string_view file_text);

// The application version splitrun_storage.json holds, if the library would
// load it.
std::optional<std::string> read_stored_app_version(std::string_view file_text);

}  // namespace splitrun::cli
