#pragma once
// The commands of splitrun-cli, run against a configured provider.
#include <cstdint>
#include <optional>
#include <splitrun/settings_provider.hpp>
#include <string>

#include "cli_options.hpp"
#include "folder_report.hpp"
#include "storage_files.hpp"

namespace splitrun::cli {

// What the CLI knows about the storage folder and its own arguments before it
// asks the library anything.
struct run_facts {
    std::string storage_folder;  // as handed to the library
    config_hints config;         // of its splitrun_config.json
    bool app_id_missing = false;
    bool app_version_missing = false;
    overrides_state override_file;  // splitrun_overrides.json as the reads apply it
    // The overrides to apply, when the file is valid.
    const overrides* forced() const { return override_file.file ? &*override_file.file : nullptr; }
    // local_only overrides: the reads ask the cloud nothing.
    bool local_only() const { return forced() != nullptr && forced()->mode == override_mode::local_only; }
};

// Returns the exit code; messages go to stderr, results to stdout.
int run_command(settings_provider& provider, const options& given, const run_facts& facts);

}  // namespace splitrun::cli
