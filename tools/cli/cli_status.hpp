#pragma once
// What splitrun-cli tells a person and a script about each status of the
// library: a message saying what went wrong and what to check, and an exit code.
#include <cstdint>
#include <string>

namespace splitrun::cli {

namespace exit_code {
inline constexpr int ok = 0;
inline constexpr int failure = 1;          // a status the library does not document
inline constexpr int usage = 2;            // bad arguments, or a version the library refuses
inline constexpr int not_found = 3;        // status 6
inline constexpr int refresh_failed = 4;   // status 5
inline constexpr int creation_failed = 5;  // QvCreateObject failed (status 7, or 1 and 2)
inline constexpr int library_missing = 6;  // splitrun.dll cannot be loaded or lacks its exports
inline constexpr int environment = 7;      // the storage folder, a file in it or the trace file
inline constexpr int invalid_file = 8;     // the overrides file or the development cloud's answer file
}  // namespace exit_code

enum class step { create, read, set_app_version };

struct status_context {
    step during = step::read;
    std::string setting;         // the name `get` asked for; empty for the other reads
    std::string storage_folder;  // as given to the library
    std::string app_version;     // for set_app_version
    bool cached = false;
    bool nothing_stored = false;  // for status 6: the storage holds no settings at all
    // For status 5, what the CLI knows before it asks: no --app-id and no
    // "app_id" in splitrun_config.json; no --app-version and none stored.
    bool app_id_missing = false;
    bool app_version_missing = false;
};

int exit_code_for(std::int32_t status, step during);

std::string describe_status(std::int32_t status, const status_context& context);

}  // namespace splitrun::cli
