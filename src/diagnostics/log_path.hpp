#pragma once
// The pieces of the log file's path, built in fixed buffers of 260 wide characters. A path that does not
// fit marks its buffer as failed instead of being cut, so no file is opened under a truncated name. Wide
// throughout: a folder or an executable named outside the system's code page is named exactly.
#include <cstddef>
#include <string_view>

#include "diagnostics/log_banner.hpp"

namespace splitrun::diagnostics {

inline constexpr std::size_t log_path_capacity = 260;  // characters, terminating zero included

// The folder that holds QVLogging: the program-data folder from the environment, or the all-users
// profile's when that variable is not defined, for a trace file at the drive root; "ProgramData" at the
// executable's root for one beside the executable.
inline constexpr std::wstring_view program_data_from_environment = L"%programdata%";
inline constexpr std::wstring_view program_data_from_all_users = L"%ALLUSERSPROFILE%\\Application Data";
inline constexpr std::wstring_view program_data_at_root = L"ProgramData";
inline constexpr std::wstring_view log_root_folder = L"\\QVLogging";
inline constexpr std::wstring_view log_area_folder = L"\\CstLogs\\";
inline constexpr std::wstring_view log_file_name = L"\\SPLITRUN.log";

class log_path {
public:
    log_path() noexcept = default;

    // Replaces the content; fails when it does not fit.
    bool assign(std::wstring_view text) noexcept;
    bool append(std::wstring_view text) noexcept;
    // Keeps the first count characters (a no-op when the path is shorter).
    void truncate(std::size_t count) noexcept;
    // Marks the path as failed, for a step outside this class that could not produce its piece.
    void fail() noexcept { failed_ = true; }

    bool ok() const noexcept { return !failed_; }
    const wchar_t* c_str() const noexcept { return chars_; }
    wchar_t* data() noexcept { return chars_; }
    std::wstring_view view() const noexcept { return {chars_, length_}; }
    std::size_t size() const noexcept { return length_; }

    // After writing into data() from outside: takes the length from the terminating zero.
    void adopt_written() noexcept;

private:
    wchar_t chars_[log_path_capacity] = {};
    std::size_t length_ = 0;
    bool failed_ = false;
};

// The part of a full path after its last backslash (the whole path when it has none).
std::wstring_view file_name_of(std::wstring_view full_path) noexcept;

// The length of a full path's root, its closing backslash included: "C:\", "\\server\share\", and the
// same behind the "\\?\" prefix ("\\?\C:\", "\\?\UNC\server\share\"). 0 when the path has no such root.
std::size_t path_root_length(std::wstring_view full_path) noexcept;

// "<the executable's folder>\dbg_trace.ini": the trace file beside the executable. Fails when the path has
// no backslash or when the folder leaves no room for the name within the 260 characters.
inline constexpr std::wstring_view trace_file_name = L"dbg_trace.ini";
bool trace_file_beside(log_path& trace_file, std::wstring_view executable) noexcept;

// How many names a run folder tries before the log is given up: the first, then "_1", "_2" and so on.
inline constexpr unsigned run_folder_attempts = 100;

// "<parent>\YYYY-MM-DD_hh_mm_ss__pppp" from the process's creation time in UTC and its id, into its own
// path buffer; a non-zero attempt appends "_<attempt>", for when that name is taken already. Fails when
// the parent failed or the result does not fit.
bool format_run_folder(log_path& run_folder, const log_path& parent, const calendar_time& creation_utc,
                       unsigned long process_id, unsigned attempt = 0) noexcept;

}  // namespace splitrun::diagnostics
