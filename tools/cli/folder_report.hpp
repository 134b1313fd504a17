#pragma once
// What `status`, `fields list` and `override show` print about a storage
// folder, from facts the Windows side gathered: plain data in, text out.
#include <cstdint>
#include <optional>
#include <splitrun/settings_status.hpp>
#include <string>

#include "overrides_file.hpp"
#include "storage_files.hpp"

namespace splitrun::cli {

// A file of the folder as read: absent, unreadable (the system's reason) or
// its content.
struct file_read {
    std::string path;
    bool exists = false;
    std::optional<std::string> content;
    std::string problem;
};

// splitrun_overrides.json as the reads see it.
struct overrides_state {
    std::string path;
    bool exists = false;
    std::optional<overrides> file;  // a valid file
    std::string problem;            // why an existing file does not apply
};

overrides_state read_overrides_state(const file_read& read);

// The line a read prints on stderr for an overrides file that exists; empty
// when there is none.
std::string overrides_notice(const overrides_state& state);

enum class app_id_origin { option, config_file, remembered, none };

struct app_id_choice {
    std::optional<std::string> app_id;
    app_id_origin origin = app_id_origin::none;
};

// --app-id first, then splitrun_config.json's "app_id" (which the library
// reads itself), then the one splitrun_cli.json remembers.
app_id_choice choose_app_id(const std::optional<std::string>& given, const config_hints& config,
                            const std::optional<std::string>& remembered);

struct status_facts {
    std::string storage_folder;
    file_read storage;
    std::optional<storage_facts> stored;  // when the storage file could be read
    std::string config_path;
    bool config_exists = false;
    config_hints config;
    std::string cli_file_path;
    app_id_choice app_id;
    std::optional<std::uint32_t> interval_given;  // --interval
    overrides_state overrides;
    // What the library says of itself once it has read the folder, or why it
    // could not be asked.
    std::optional<status_snapshot> library;
    std::string library_problem;
};

std::string format_status(const status_facts& facts, bool json);
std::string format_fields(const storage_facts& stored, bool json);
std::string format_overrides(const overrides_state& state, bool json);

}  // namespace splitrun::cli
