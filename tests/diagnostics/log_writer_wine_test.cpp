// The trace file and the log writer in real processes. Trace settings are read once per load, so every
// scenario copies this program into a folder of its own on the system drive, writes a dbg_trace.ini
// beside the copy, runs it as a child that logs a few lines, and then reads what the child left behind:
// the log file under the program-data folder and, since the parent runs the child as its debugger, the
// lines sent to the debugger.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <splitrun/build_settings.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/log.hpp"
#include "diagnostics/log_line.hpp"
#include "diagnostics/trace_settings.hpp"
#include "log_reader.hpp"

namespace {

namespace fs = std::filesystem;
namespace dx = splitrun::diagnostics;

constexpr char child_flag[] = "--diagnostics-child";
constexpr char tag[] = "[SPLITRUN] :: QvCreateObject() - ";
constexpr char expected_version[] = "3.1.4.1";  // wine_test_version.rc
const std::string builtin_key_text = splitrun::build_settings::log_key;

// ---------------------------------------------------------------------------------------------------------
// What a child logs. Besides ordinary lines: one too long for a line, and (with a non-zero key) one whose
// bytes scramble into CR, LF and a zero byte.

std::string awkward_text(std::uint8_t mask) {
    if (mask == 0 || mask == 0x07 || mask == 0x0A || mask == 0x0D) return {};  // would hold a NUL or an LF
    return {'a', static_cast<char>(0x0D ^ mask), static_cast<char>(0x0A ^ mask), static_cast<char>(mask),
            'z'};
}

std::vector<std::string> child_texts(std::uint32_t log_key) {
    std::vector<std::string> texts = {"Object created", "value 42 of 7", std::string(9000, 'L')};
    if (log_key != 0) texts.push_back(awkward_text(dx::log_mask_byte(log_key)));
    if (texts.back().empty()) texts.pop_back();
    return texts;
}

void log_texts(const std::vector<std::string>& texts, std::size_t first) {
    for (std::size_t i = first; i < texts.size(); ++i) {
        if (i == 1)
            dx::log_message(tag, "value {} of {}", 42, 7);
        else
            dx::log_message(tag, "{}", texts[i]);
    }
}

int run_as_child(int argc, char** argv) {
    try {
        const std::vector<std::string> texts = child_texts(dx::get_trace_settings().log_key);
        const std::string action = argv[2];
        if (action == "log") {
            log_texts(texts, 0);
        } else if (action == "unblock-then-log" && argc > 3) {
            fs::remove(argv[3]);
            log_texts(texts, 0);
        } else if (action == "log-unblock-log" && argc > 3) {
            log_texts(texts, 0);
            fs::remove(argv[3]);
            log_texts(texts, 0);
        } else {
            return 3;
        }
        return 0;
    } catch (...) {
        return 4;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Running a child under the parent as its debugger.

struct child_run {
    DWORD exit_code = 0;
    DWORD process_id = 0;
    DWORD thread_id = 0;
    SYSTEMTIME created_utc{};
    std::vector<std::string> debug_strings;
};

class handle_owner {
public:
    explicit handle_owner(HANDLE handle = nullptr) noexcept : handle_(handle) {}
    ~handle_owner() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    handle_owner(const handle_owner&) = delete;
    handle_owner& operator=(const handle_owner&) = delete;
    HANDLE get() const noexcept { return handle_; }

private:
    HANDLE handle_;
};

std::string read_debug_string(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
    std::string text(info.nDebugStringLength, '\0');
    SIZE_T read = 0;
    if (!::ReadProcessMemory(process, info.lpDebugStringData, text.data(), text.size(), &read)) return {};
    text.resize(read);
    return text.substr(0, text.find('\0'));
}

// The debugger owns the image file handles that the debug events hand it.
void close_file_handle(HANDLE file) {
    if (file != nullptr && file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
}

std::wstring quoted(const std::wstring& argument) {
    return L"\"" + argument + L"\"";
}

// Runs the child to its end, collecting what it sends to the debugger; fails the test when it cannot start.
child_run run_child(const fs::path& exe, const std::vector<std::wstring>& arguments,
                    const fs::path& working_folder, const std::wstring* environment = nullptr) {
    std::wstring command_line = quoted(exe.wstring()) + L" " + quoted(L"--diagnostics-child");
    for (const auto& argument : arguments) command_line += L" " + quoted(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const DWORD flags = DEBUG_ONLY_THIS_PROCESS | (environment != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0);
    void* environment_block = environment != nullptr ? const_cast<wchar_t*>(environment->c_str()) : nullptr;
    child_run run;
    if (!::CreateProcessW(exe.wstring().c_str(), command_line.data(), nullptr, nullptr, FALSE, flags,
                          environment_block, working_folder.wstring().c_str(), &startup, &info)) {
        ADD_FAILURE() << "cannot start " << exe.string() << ": error " << ::GetLastError();
        run.exit_code = ~DWORD{0};
        return run;
    }
    const handle_owner process(info.hProcess);
    const handle_owner thread(info.hThread);
    run.process_id = info.dwProcessId;
    run.thread_id = info.dwThreadId;
    for (bool exited = false; !exited;) {
        DEBUG_EVENT event{};
        if (!::WaitForDebugEvent(&event, 120000)) {
            ADD_FAILURE() << "the child sent no debug event for two minutes";
            ::TerminateProcess(info.hProcess, 5);
            break;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                close_file_handle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                close_file_handle(event.u.LoadDll.hFile);
                break;
            case OUTPUT_DEBUG_STRING_EVENT:
                run.debug_strings.push_back(read_debug_string(info.hProcess, event.u.DebugString));
                break;
            case EXCEPTION_DEBUG_EVENT:
                // The loader's breakpoint is expected; every other exception is the child's own business.
                if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                    status = DBG_EXCEPTION_NOT_HANDLED;
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                exited = true;
                break;
            default:
                break;
        }
        ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    ::WaitForSingleObject(info.hProcess, INFINITE);
    ::GetExitCodeProcess(info.hProcess, &run.exit_code);
    FILETIME created{}, exited{}, kernel{}, user{};
    if (::GetProcessTimes(info.hProcess, &created, &exited, &kernel, &user))
        ::FileTimeToSystemTime(&created, &run.created_utc);
    return run;
}

// ---------------------------------------------------------------------------------------------------------
// Folders and files.

std::wstring environment_variable(const wchar_t* name) {
    wchar_t value[1024] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

fs::path program_data() {
    return environment_variable(L"ProgramData");
}

fs::path own_executable() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// The folder under which the writer creates one folder per executable.
fs::path log_area(const fs::path& root) {
    return root / "QVLogging" / "CstLogs";
}

fs::path run_folder_name(const child_run& run) {
    char name[64];
    const SYSTEMTIME& t = run.created_utc;
    std::snprintf(name, sizeof(name), "%04d-%02d-%02d_%02d_%02d_%02d__%04lu", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond, static_cast<unsigned long>(run.process_id));
    return name;
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// A copy of this program in a folder of its own on the system drive (so that its drive root is that of
// the program-data folder), with the given trace file beside it and no log left from an earlier run.
struct scenario_host {
    fs::path folder;
    fs::path exe;
    std::string exe_name;
};

scenario_host prepare_host(const std::string& scenario, const std::string& trace_text,
                           const std::string& exe_name = {}) {
    scenario_host host;
    host.folder = program_data().root_path() / "splitrun_diag" / scenario;
    host.exe_name = exe_name.empty() ? "diag_" + scenario + ".exe" : exe_name;
    host.exe = host.folder / host.exe_name;
    fs::remove_all(host.folder);
    fs::create_directories(host.folder);
    fs::copy_file(own_executable(), host.exe);
    std::ofstream(host.folder / "dbg_trace.ini")
        << trace_text;  // text mode: CR LF line ends, as an editor would
    fs::remove_all(log_area(program_data()) / host.exe_name);
    return host;
}

// ---------------------------------------------------------------------------------------------------------
// Checking what was written.

std::string thread_digits(DWORD thread_id) {
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%.6lu", static_cast<unsigned long>(thread_id));
    return digits;
}

// The line a text gives on the child's main thread, without its newline: the prefix as a pattern, the rest
// exactly, cut to the line's limit.
struct expected_line {
    std::string prefix_pattern;
    std::string rest;
};

expected_line line_for(const std::string& text, DWORD thread_id) {
    const std::string thread = thread_digits(thread_id);
    const std::size_t prefix_length = 1 + 10 + 2 + thread.size() + 4;
    return {"\\[\\d{10}\\]\\[" + thread + "\\] x ",
            (tag + text).substr(0, dx::log_line_content_limit - prefix_length)};
}

::testing::AssertionResult line_matches(const std::string& line, const expected_line& expected) {
    const bool long_enough = line.size() >= expected.rest.size();
    const std::size_t prefix_length = long_enough ? line.size() - expected.rest.size() : 0;
    if (!long_enough ||
        !std::regex_match(line.substr(0, prefix_length), std::regex(expected.prefix_pattern)) ||
        line.compare(prefix_length, std::string::npos, expected.rest) != 0)
        return ::testing::AssertionFailure()
               << "line \"" << line.substr(0, 120) << "\" is not the expected \""
               << expected.rest.substr(0, 80) << "\"";
    return ::testing::AssertionSuccess();
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start != text.size()) lines.push_back(text.substr(start));  // a last line without newline
    return lines;
}

const std::string rule = " ----------------------------- ";
const std::string date_time = "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}";
const std::string up_time = ">UpTime     : \\d+ Days \\d{2}h \\d{2}m \\d{2}s :: \\d{1,3} ms \\(\\d+\\)";

// One load's worth of log: header, each group of texts' lines, footer; the whole text, nothing else.
::testing::AssertionResult is_log_of(const std::string& plain, const std::vector<std::string>& texts,
                                     DWORD thread_id, int repetitions = 1) {
    const std::vector<std::string> lines = split_lines(plain);
    const std::size_t expected_count = 5 + texts.size() * repetitions + 4;
    if (plain.empty() || plain.back() != '\n' || lines.size() != expected_count)
        return ::testing::AssertionFailure()
               << "the log has " << lines.size() << " lines, expected " << expected_count << ":\n"
               << plain.substr(0, 600);
    const std::vector<std::pair<std::string, bool>> header = {
        {rule, false},
        {">Started at : " + date_time, true},
        {up_time, true},
        {">Version    : " + std::string(expected_version), false},
        {rule, false}};
    const std::vector<std::pair<std::string, bool>> footer = {
        {rule, false}, {">Closed  at : " + date_time, true}, {up_time, true}, {rule, false}};
    auto banner_matches = [&](const std::vector<std::pair<std::string, bool>>& banner, std::size_t first) {
        for (std::size_t i = 0; i < banner.size(); ++i) {
            const auto& [expected, pattern] = banner[i];
            const std::string& line = lines[first + i];
            if (pattern ? !std::regex_match(line, std::regex(expected)) : line != expected) return false;
        }
        return true;
    };
    if (!banner_matches(header, 0))
        return ::testing::AssertionFailure() << "bad header:\n" << plain.substr(0, 300);
    if (!banner_matches(footer, lines.size() - 4))
        return ::testing::AssertionFailure()
               << "bad footer:\n"
               << plain.substr(plain.size() - std::min<std::size_t>(plain.size(), 200));
    std::size_t index = 5;
    for (int r = 0; r < repetitions; ++r)
        for (const auto& text : texts) {
            const auto result = line_matches(lines[index++], line_for(text, thread_id));
            if (!result) return result;
        }
    return ::testing::AssertionSuccess();
}

// What the writer stores for plain log text: each byte XORed with the mask, then LF as CR LF.
std::string stored_form(const std::string& plain, std::uint32_t log_key) {
    const dx::log_scrambler scrambler(log_key);
    std::string stored;
    for (char c : plain) {
        if (scrambler.enabled()) scrambler.apply(&c, 1);
        stored += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return stored;
}

// The child's lines among what reached the debugger, unscrambled; a scrambled line arrives only up to the
// first byte that the mask turned into zero.
std::vector<std::string> child_debug_lines(const child_run& run, std::uint32_t log_key) {
    const dx::log_scrambler scrambler(log_key);
    std::vector<std::string> lines;
    for (std::string text : run.debug_strings) {
        if (scrambler.enabled()) scrambler.apply(text.data(), text.size());
        if (text.find(tag) != std::string::npos) lines.push_back(text);
    }
    return lines;
}

::testing::AssertionResult debugger_got(const child_run& run, std::uint32_t log_key,
                                        const std::vector<std::string>& texts) {
    const std::vector<std::string> lines = child_debug_lines(run, log_key);
    if (lines.size() != texts.size())
        return ::testing::AssertionFailure()
               << lines.size() << " lines reached the debugger, expected " << texts.size();
    const char cut = static_cast<char>(dx::log_mask_byte(log_key));
    if (log_key != 0 && std::string_view("0123456789[] x").find(cut) != std::string_view::npos)
        return ::testing::AssertionFailure()
               << "the mask of this log key is a character of the line prefix, so "
                  "where a line sent to the debugger ends is unknown: pick another key";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        expected_line expected = line_for(texts[i], run.thread_id);
        expected.rest += '\n';
        if (log_key != 0 && expected.rest.find(cut) != std::string::npos)
            expected.rest.resize(expected.rest.find(cut));
        const auto result = line_matches(lines[i], expected);
        if (!result) return result;
    }
    return ::testing::AssertionSuccess();
}

std::uint32_t key_of(const std::string& four) {
    return splitrun::log_reader::key_from_text(four).value();
}

// A plain log's text, with the CR that text mode put before each LF taken out again.
std::string plain_log_text(const fs::path& log_file) {
    const std::string stored = read_file(log_file);
    std::string plain = splitrun::log_reader::decode_log(stored, 0).text;
    EXPECT_EQ(stored_form(plain, 0), stored);
    return plain;
}

// Children whose trace file lies beside them run in the parent's working folder, on a drive whose root
// holds no trace file (the drive-root test uses the system drive's root).
fs::path neutral_working_folder() {
    const fs::path folder = fs::current_path();
    EXPECT_FALSE(fs::exists(folder.root_path() / "dbg_trace.ini"))
        << "a trace file at the drive root spoils the test";
    return folder;
}

// ---------------------------------------------------------------------------------------------------------

struct log_scenario {
    const char* name;
    std::string trace_text;
    std::uint32_t log_key;
    bool to_file;
    bool to_debugger;
};

void PrintTo(const log_scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

class LogWriterScenario : public ::testing::TestWithParam<log_scenario> {};

TEST_P(LogWriterScenario, WritesWhatTheTraceFileAsks) {
    const log_scenario& scenario = GetParam();
    const scenario_host host = prepare_host(scenario.name, scenario.trace_text);
    const child_run run = run_child(host.exe, {L"log"}, neutral_working_folder());
    ASSERT_EQ(run.exit_code, 0u);
    const std::vector<std::string> texts = child_texts(scenario.log_key);

    if (scenario.to_debugger)
        EXPECT_TRUE(debugger_got(run, scenario.log_key, texts));
    else
        EXPECT_TRUE(child_debug_lines(run, scenario.log_key).empty());

    const fs::path exe_logs = log_area(program_data()) / host.exe_name;
    if (!scenario.to_file) {
        EXPECT_FALSE(fs::exists(exe_logs)) << "no log folder may be created";
        return;
    }
    const fs::path log_file = exe_logs / run_folder_name(run) / "SPLITRUN.log";
    ASSERT_TRUE(fs::exists(log_file)) << log_file.string();
    const std::string stored = read_file(log_file);
    const auto decoded = splitrun::log_reader::decode_log(stored, scenario.log_key);
    ASSERT_TRUE(decoded.key_fits);
    EXPECT_TRUE(is_log_of(decoded.text, texts, run.thread_id));
    // Re-encoding the plain text gives the file byte for byte: header, lines and footer share one mask,
    // and every newline went through text mode as a scrambled byte like any other.
    EXPECT_EQ(stored, stored_form(decoded.text, scenario.log_key));
    if (scenario.log_key != 0) {
        EXPECT_FALSE(splitrun::log_reader::decode_log(stored, 0).key_fits);
    }
    const std::size_t long_line = decoded.text.find(std::string(100, 'L'));
    ASSERT_NE(long_line, std::string::npos);
    EXPECT_EQ(decoded.text.find('\n', long_line) + 1 - decoded.text.rfind('\n', long_line) - 1, 8191u);
}

INSTANTIATE_TEST_SUITE_P(
    TraceFiles, LogWriterScenario,
    ::testing::Values(
        log_scenario{"level1", "SPLITRUN=1\n", key_of(builtin_key_text), false, true},
        log_scenario{"level2_plain", "SPLITRUN=2\nkey=" + builtin_key_text + "\n", 0, true, false},
        log_scenario{"level2_scrambled", "splitrun=2\n", key_of(builtin_key_text), true, false},
        log_scenario{"level3_scrambled", "[trace]\n*=3\n", key_of(builtin_key_text), true, true},
        log_scenario{"level3_plain_key_twice",
                     "SPLITRUN=3\nkey=" + builtin_key_text + "\nkey=" + builtin_key_text + "\n", 0, true,
                     true},
        log_scenario{"level2_other_key", "SPLITRUN=2\nkey=abcd\n", key_of(builtin_key_text) ^ key_of("abcd"),
                     true, false},
        log_scenario{"level12", "SPLITRUN=12\n", key_of(builtin_key_text), false, false},
        log_scenario{"level_reset_by_minus", "SPLITRUN=3\nSPLITRUN=-3\n", key_of(builtin_key_text), false,
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogWriterReader, ReadsTheKeyFromTheTraceFile) {
    const std::string trace_text = "SPLITRUN=2\nkey=abcd\n";
    const scenario_host host = prepare_host("reader", trace_text);
    const child_run run = run_child(host.exe, {L"log"}, neutral_working_folder());
    ASSERT_EQ(run.exit_code, 0u);
    const std::string stored =
        read_file(log_area(program_data()) / host.exe_name / run_folder_name(run) / "SPLITRUN.log");
    const std::uint32_t key =
        splitrun::log_reader::key_from_trace_file(read_file(host.folder / "dbg_trace.ini"));
    const auto decoded = splitrun::log_reader::decode_log(stored, key);
    ASSERT_TRUE(decoded.key_fits);
    EXPECT_TRUE(is_log_of(decoded.text, child_texts(key), run.thread_id));
    EXPECT_FALSE(splitrun::log_reader::decode_log(stored, key_of(builtin_key_text)).key_fits);
}

// A file where the executable's log folder belongs keeps the open at load from succeeding.
fs::path block_log_folder(const scenario_host& host) {
    const fs::path blocker = log_area(program_data()) / host.exe_name;
    fs::create_directories(blocker.parent_path());
    std::ofstream(blocker) << "not a folder";
    return blocker;
}

TEST(log_writer_deferred_open, FirstLineRetriesTheOpen) {
    const scenario_host host = prepare_host("deferred", "SPLITRUN=2\nkey=" + builtin_key_text + "\n");
    const fs::path blocker = block_log_folder(host);
    const child_run run =
        run_child(host.exe, {L"unblock-then-log", blocker.wstring()}, neutral_working_folder());
    ASSERT_EQ(run.exit_code, 0u);
    const fs::path log_file =
        log_area(program_data()) / host.exe_name / run_folder_name(run) / "SPLITRUN.log";
    ASSERT_TRUE(fs::exists(log_file));
    EXPECT_TRUE(is_log_of(plain_log_text(log_file), child_texts(0), run.thread_id));
}

TEST(log_writer_deferred_open, NoFurtherAttemptAfterTheRetryFails) {
    const scenario_host host = prepare_host("deferred_fails", "SPLITRUN=3\nkey=" + builtin_key_text + "\n");
    const fs::path blocker = block_log_folder(host);
    const child_run run =
        run_child(host.exe, {L"log-unblock-log", blocker.wstring()}, neutral_working_folder());
    ASSERT_EQ(run.exit_code, 0u);
    EXPECT_FALSE(fs::exists(blocker)) << "the child removes the blocker before its second round of lines";
    EXPECT_FALSE(fs::exists(log_area(program_data()) / host.exe_name)) << "no later line may open the file";
    const std::vector<std::string> once = child_texts(0);
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_TRUE(debugger_got(run, 0, twice)) << "lines keep going to the debugger";
}

TEST(LogWriterLongPath, OpensNoFileWhenThePathDoesNotFit) {
    // The executable's own log folder still fits in 260 characters, its run folder does not.
    const std::string exe_name = std::string(206, 'n') + ".exe";
    const scenario_host host = prepare_host("long", "SPLITRUN=3\nkey=" + builtin_key_text + "\n", exe_name);
    ASSERT_LT(host.exe.string().size(), 260u);
    ASSERT_GT((log_area(program_data()) / exe_name).string().size() + 26, 259u);
    const child_run run = run_child(host.exe, {L"log"}, neutral_working_folder());
    ASSERT_EQ(run.exit_code, 0u);
    const fs::path exe_logs = log_area(program_data()) / exe_name;
    if (fs::exists(exe_logs)) {
        EXPECT_TRUE(fs::is_empty(exe_logs));
    }
    EXPECT_TRUE(debugger_got(run, 0, child_texts(0)));
}

// Removes the drive-root trace file however the test ends; no other test uses the drive root.
struct root_trace_file {
    fs::path path;
    explicit root_trace_file(const std::string& text) : path(program_data().root_path() / "dbg_trace.ini") {
        std::ofstream(path) << text;
    }
    ~root_trace_file() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

bool same_name(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    return true;
}

// The parent's environment block without one variable (names compare without regard to case).
std::wstring environment_without(const std::wstring& name) {
    std::wstring block;
    wchar_t* strings = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring text = entry;
        if (text.size() > name.size() && text[name.size()] == L'=' &&
            same_name(text.substr(0, name.size()), name))
            continue;
        block += text;
        block += L'\0';
    }
    ::FreeEnvironmentStringsW(strings);
    return block;  // c_str() adds the block's final zero
}

TEST(LogWriterDriveRoot, RootTraceFileWinsAndPicksTheProgramDataFolder) {
    // The children's working folder is on the system drive, so "\dbg_trace.ini" is this file.
    const root_trace_file root("SPLITRUN=2\nkey=" + builtin_key_text + "\n");
    {
        SCOPED_TRACE("program-data folder from the environment");
        const scenario_host host = prepare_host("root", "SPLITRUN=1\n");
        const child_run run = run_child(host.exe, {L"log"}, host.folder);
        ASSERT_EQ(run.exit_code, 0u);
        EXPECT_TRUE(child_debug_lines(run, 0).empty()) << "the trace file beside the executable is not read";
        const fs::path log_file =
            log_area(program_data()) / host.exe_name / run_folder_name(run) / "SPLITRUN.log";
        ASSERT_TRUE(fs::exists(log_file));
        EXPECT_TRUE(is_log_of(plain_log_text(log_file), child_texts(0), run.thread_id));
    }
    {
        SCOPED_TRACE("no ProgramData variable: the all-users profile");
        const scenario_host host = prepare_host("root_all_users", "SPLITRUN=1\n");
        const fs::path all_users = fs::path(environment_variable(L"ALLUSERSPROFILE")) / "Application Data";
        ASSERT_FALSE(all_users.empty());
        // Windows keeps "Application Data" there as a link to the profile folder itself; the writer creates
        // only the folders from QVLogging on.
        fs::create_directories(all_users);
        fs::remove_all(log_area(all_users) / host.exe_name);
        const std::wstring environment = environment_without(L"ProgramData");
        const child_run run = run_child(host.exe, {L"log"}, host.folder, &environment);
        ASSERT_EQ(run.exit_code, 0u);
        const fs::path log_file = log_area(all_users) / host.exe_name / run_folder_name(run) / "SPLITRUN.log";
        ASSERT_TRUE(fs::exists(log_file)) << log_file.string();
        EXPECT_TRUE(is_log_of(plain_log_text(log_file), child_texts(0), run.thread_id));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == child_flag) return run_as_child(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
