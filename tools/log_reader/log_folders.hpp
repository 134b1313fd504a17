#pragma once
// Where the library keeps its logs, for --latest. Each run of a host gets a
// folder of its own:
//   <program data>\QVLogging\CstLogs\<host.exe>\<YYYY-MM-DD_HH_MM_SS>__<pid>\SPLITRUN.log
// named after the process's creation time in UTC and its id (at least four
// digits), so the names of one host's run folders sort by start time.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace splitrun::log_reader {

inline constexpr char log_file_name[] = "SPLITRUN.log";

// "2024-03-05_07_08_09__0412": a date, a time and at least four digits, and "_<n>" after them when the
// run's first name was taken.
bool is_run_folder_name(std::string_view name);

// The folders that may hold the run folders of `host`: `host` itself when it
// is a folder, else <root>/QVLogging/CstLogs/<host> for each program-data root.
std::vector<std::filesystem::path> host_log_folders(
    const std::string& host, const std::vector<std::filesystem::path>& program_data_roots);

// The log of the latest run among the folders: the run folder with the latest
// start time, of two in the same second the one whose log was written last.
std::optional<std::filesystem::path> newest_log(const std::vector<std::filesystem::path>& host_folders);

}  // namespace splitrun::log_reader
