#pragma once
// The commands of splitrun-cli, run against a configured provider.
#include <cstdint>
#include <optional>
#include <splitrun/settings_provider.hpp>
#include <string>

#include "cli_options.hpp"
#include "storage_files.hpp"

namespace splitrun::cli {

// What the CLI knows about the storage folder and its own arguments before it
// asks the library anything.
struct run_facts {
    std::string storage_folder;  // as handed to the library
    config_hints config;         // of its splitrun_config.json
    bool app_id_missing = false;
    bool app_version_missing = false;
};

// Returns the exit code; messages go to stderr, results to stdout.
int run_command(settings_provider& provider, const options& given, const run_facts& facts);

}  // namespace splitrun::cli
