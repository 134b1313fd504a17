#pragma once
// The commands that work on the storage folder's files themselves: status,
// fields list, override and explain ask the library nothing; fields remove
// has the library remove the field and save its file.
#include <optional>
#include <splitrun/settings_provider.hpp>
#include <splitrun/settings_status.hpp>
#include <string>

#include "cli_options.hpp"
#include "folder_report.hpp"

namespace splitrun::cli {

// The path of a file in the storage folder.
std::wstring folder_file(const std::wstring& folder, const char* name);

overrides_state read_folder_overrides(const std::wstring& folder);

// Keeps the application id of an --app-id for later runs; a failure is told
// on stderr and changes nothing else.
void remember_app_id(const std::wstring& folder, const std::string& app_id);

// The id splitrun_cli.json remembers, if any.
std::optional<std::string> remembered_app_id(const std::wstring& folder);

// Each returns the exit code; results go to stdout, messages to stderr.
// The folder's facts and, when the library could be asked, its snapshot
// (otherwise why not).
int status_command(const options& given, const std::wstring& folder,
                   const std::optional<status_snapshot>& library, const std::string& library_problem);
int fields_list_command(const options& given, const std::wstring& folder);
int fields_remove_command(settings_provider& provider, const options& given, const std::wstring& folder);
int override_command(const options& given, const std::wstring& folder);
int explain_command(const options& given, const std::wstring& folder);

}  // namespace splitrun::cli
