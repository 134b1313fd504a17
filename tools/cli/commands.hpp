#pragma once
// The commands of splitrun-cli, run against a configured provider.
#include <splitrun/settings_provider.hpp>
#include <string>

#include "cli_options.hpp"

namespace splitrun::cli {

// Returns the exit code; messages go to stderr, results to stdout.
int run_command(settings_provider& provider, const options& given, const std::string& storage_folder);

}  // namespace splitrun::cli
