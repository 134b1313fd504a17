#pragma once
// The trace file and the log writer in real processes. Trace settings are read once per load, so every
// scenario copies this program into a folder of its own on the system drive, writes a dbg_trace.ini
// beside the copy, runs it as a child, and then reads what the child left behind: the log file under the
// program-data folder and, since the parent runs the child as its debugger, the lines sent to the
// debugger. The child either logs through the writer linked into this program or loads splitrun.dll.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <splitrun/build_settings.hpp>
#include <string>
#include <vector>

namespace diag_wine {

namespace fs = std::filesystem;

inline constexpr char child_flag[] = "--diagnostics-child";
inline constexpr char tag[] = "[SPLITRUN] :: QvCreateObject() - ";
inline constexpr char expected_version[] = "3.1.4.1";  // wine_test_version.rc
inline const std::string builtin_key_text = splitrun::build_settings::log_key;

// The child's side: what it does for each action named on its command line.
int run_as_child(int argc, char** argv);

// What a child logs. Besides ordinary lines: one too long for a line, and (with a non-zero key) one whose
// bytes scramble into CR, LF and a zero byte.
std::vector<std::string> child_texts(std::uint32_t log_key);

// ---------------------------------------------------------------------------------------------------------
// Running a child under the parent as its debugger.

struct child_run {
    DWORD exit_code = 0;
    DWORD process_id = 0;
    DWORD thread_id = 0;
    SYSTEMTIME created_utc{};
    std::vector<std::string> debug_strings;
};

struct child_options {
    const std::wstring* environment = nullptr;  // a whole environment block, or the parent's
    // Runs while the child is created but has not started: its id and creation time are known.
    std::function<void(const child_run&)> before_start;
    DWORD silence_limit_ms = 120000;  // a child that sends no debug event for this long is ended
};

// Runs the child to its end, collecting what it sends to the debugger; fails the test when it cannot start.
child_run run_child(const fs::path& exe, const std::vector<std::wstring>& arguments,
                    const fs::path& working_folder, const child_options& options = {});

// ---------------------------------------------------------------------------------------------------------
// Folders and files.

std::wstring environment_variable(const wchar_t* name);
// The parent's environment block with one variable set to a value, or removed when the value is empty
// (names compare without regard to case).
std::wstring environment_with(const std::wstring& name, const std::wstring& value);

fs::path program_data();
fs::path own_executable();
// The folder under which the writer creates one folder per executable.
fs::path log_area(const fs::path& root);
// The run folder's name for a child, with "_<attempt>" after the first attempt.
fs::path run_folder_name(const child_run& run, unsigned attempt = 0);
std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);

// A copy of this program in a folder of its own on the system drive (so that its drive root is that of
// the program-data folder), with the given trace file beside it and no log left from an earlier run.
struct scenario_host {
    fs::path folder;
    fs::path exe;
    std::string exe_name;
};

scenario_host prepare_host(const std::string& scenario, const std::string& trace_text,
                           const std::string& exe_name = {});

// Children whose trace file lies beside them run in the parent's working folder, on a drive whose root
// holds no trace file (the drive-root tests use the system drive's root).
fs::path neutral_working_folder();

// A trace file at the system drive's root for the life of the object. Every host started from that
// drive meanwhile takes it as its own, so the suites that make one run while no other test runs
// (tests/diagnostics/CMakeLists.txt names them).
class root_trace_file {
public:
    explicit root_trace_file(const std::string& text);
    ~root_trace_file();
    root_trace_file(const root_trace_file&) = delete;
    root_trace_file& operator=(const root_trace_file&) = delete;

private:
    fs::path path_;
};

// A symbolic link at `link` to `target` (a file or a folder), or a failed test. Wine 8 neither makes
// Windows links (CreateSymbolicLinkW does nothing there) nor shows Unix ones as reparse points, so under
// Wine the link is made on the Unix side, by ln; Windows gets a real one.
void make_link(const fs::path& target, const fs::path& link);
// The child's side of running a Unix program under Wine: starts it and returns 0, or 1 when it cannot.
int start_unix_program(const std::vector<std::string>& program_and_arguments);
// Removes a folder and everything in it; links inside are removed themselves, never what they lead to.
void remove_tree(const fs::path& folder);
bool running_under_wine();

// ---------------------------------------------------------------------------------------------------------
// Checking what was written.

// One load's worth of log: header, each group of texts' lines, footer; the whole text, nothing else.
::testing::AssertionResult is_log_of(const std::string& plain, const std::vector<std::string>& texts,
                                     DWORD thread_id, int repetitions = 1);
// Header (naming that version) first, footer last, exactly one of each, whatever lines between them.
::testing::AssertionResult is_one_load(const std::string& plain, const std::string& version);
// What the writer stores for plain log text: each byte XORed with the mask, then LF as CR LF.
std::string stored_form(const std::string& plain, std::uint32_t log_key);
// The child's lines among what reached the debugger, unscrambled.
std::vector<std::string> child_debug_lines(const child_run& run, std::uint32_t log_key);
::testing::AssertionResult debugger_got(const child_run& run, std::uint32_t log_key,
                                        const std::vector<std::string>& texts);
std::uint32_t key_of(const std::string& four);
// A plain log's text, with the CR that text mode put before each LF taken out again.
std::string plain_log_text(const fs::path& log_file);

}  // namespace diag_wine
