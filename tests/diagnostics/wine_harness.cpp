#include "wine_harness.hpp"

#include <cstdio>
#include <cwctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <string_view>

#include "diagnostics/log_line.hpp"
#include "log_reader.hpp"

namespace diag_wine {

namespace dx = splitrun::diagnostics;

std::vector<std::string> child_texts(std::uint32_t log_key) {
    std::vector<std::string> texts = {"Object created", "value 42 of 7", std::string(9000, 'L')};
    const std::uint8_t mask = dx::log_mask_byte(log_key);
    // The awkward line would hold a NUL or an LF of its own for these masks.
    if (log_key != 0 && mask != 0 && mask != 0x07 && mask != 0x0A && mask != 0x0D)
        texts.push_back({'a', static_cast<char>(0x0D ^ mask), static_cast<char>(0x0A ^ mask),
                         static_cast<char>(mask), 'z'});
    return texts;
}

// ---------------------------------------------------------------------------------------------------------

namespace {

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

bool same_name(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    return true;
}

}  // namespace

child_run run_child(const fs::path& exe, const std::vector<std::wstring>& arguments,
                    const fs::path& working_folder, const child_options& options) {
    std::wstring command_line = quoted(exe.wstring()) + L" " + quoted(L"--diagnostics-child");
    for (const auto& argument : arguments) command_line += L" " + quoted(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const DWORD flags = DEBUG_ONLY_THIS_PROCESS | CREATE_SUSPENDED |
                        (options.environment != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0);
    void* environment_block =
        options.environment != nullptr ? const_cast<wchar_t*>(options.environment->c_str()) : nullptr;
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
    FILETIME created{}, exited{}, kernel{}, user{};
    if (::GetProcessTimes(info.hProcess, &created, &exited, &kernel, &user))
        ::FileTimeToSystemTime(&created, &run.created_utc);
    if (options.before_start) options.before_start(run);
    ::ResumeThread(info.hThread);
    bool ended = false;
    for (bool exited_now = false; !exited_now;) {
        DEBUG_EVENT event{};
        if (!::WaitForDebugEvent(&event, options.silence_limit_ms)) {
            if (ended) break;
            ADD_FAILURE() << "the child sent no debug event for " << options.silence_limit_ms << " ms";
            // Its end is a debug event too, which must be taken before the process is gone.
            ::TerminateProcess(info.hProcess, 5);
            ended = true;
            continue;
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
                exited_now = true;
                break;
            default:
                break;
        }
        ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    ::WaitForSingleObject(info.hProcess, INFINITE);
    ::GetExitCodeProcess(info.hProcess, &run.exit_code);
    return run;
}

// ---------------------------------------------------------------------------------------------------------

std::wstring environment_variable(const wchar_t* name) {
    wchar_t value[1024] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

std::wstring environment_with(const std::wstring& name, const std::wstring& value) {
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
    if (!value.empty()) block += name + L"=" + value + L'\0';
    return block;  // c_str() adds the block's final zero
}

fs::path program_data() {
    return environment_variable(L"ProgramData");
}

fs::path own_executable() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

fs::path log_area(const fs::path& root) {
    return root / "QVLogging" / "CstLogs";
}

fs::path run_folder_name(const child_run& run, unsigned attempt) {
    char name[80];
    const SYSTEMTIME& t = run.created_utc;
    int length =
        std::snprintf(name, sizeof(name), "%04d-%02d-%02d_%02d_%02d_%02d__%04lu", t.wYear, t.wMonth, t.wDay,
                      t.wHour, t.wMinute, t.wSecond, static_cast<unsigned long>(run.process_id));
    if (attempt != 0) std::snprintf(name + length, sizeof(name) - length, "_%u", attempt);
    return name;
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

scenario_host prepare_host(const std::string& scenario, const std::string& trace_text,
                           const std::string& exe_name) {
    scenario_host host;
    host.folder = program_data().root_path() / "splitrun_diag" / scenario;
    host.exe_name = exe_name.empty() ? "diag_" + scenario + ".exe" : exe_name;
    host.exe = host.folder / host.exe_name;
    remove_tree(host.folder);
    fs::create_directories(host.folder);
    fs::copy_file(own_executable(), host.exe);
    if (!trace_text.empty())
        std::ofstream(host.folder / "dbg_trace.ini") << trace_text;  // text mode: CR LF, as an editor writes
    remove_tree(log_area(program_data()) / host.exe_name);
    return host;
}

fs::path neutral_working_folder() {
    const fs::path folder = fs::current_path();
    EXPECT_FALSE(fs::exists(folder.root_path() / "dbg_trace.ini"))
        << "a trace file at the drive root spoils the test";
    return folder;
}

root_trace_file::root_trace_file(const std::string& text) : path_(program_data().root_path() / "dbg_trace.ini") {
    std::ofstream(path_) << text;
}

root_trace_file::~root_trace_file() {
    std::error_code ignored;
    fs::remove(path_, ignored);
}

bool running_under_wine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

namespace {

std::string unix_path(const fs::path& path) {
    using to_unix_fn = char*(CDECL*)(const wchar_t*);
    const auto to_unix = reinterpret_cast<to_unix_fn>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = to_unix != nullptr ? to_unix(path.wstring().c_str()) : nullptr;
    if (name == nullptr) return {};
    std::string text = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return text;
}

// By the folder's listing, which shows a link to a device too (its attributes cannot be read under Wine).
bool exists_now(const fs::path& path) {
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(path.wstring().c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    ::FindClose(search);
    return true;
}

bool wait_until(const fs::path& path, bool present) {
    for (int i = 0; i < 1000 && exists_now(path) != present; ++i) ::Sleep(10);
    return exists_now(path) == present;
}

// Runs a Unix program from Wine in a child of this program (see start_unix_program): Wine 8 loses track
// of the standard streams of a process that starts a Unix program, and the test's output would go with
// them. Such a program has no exit code to wait for: the caller watches for what it should do instead.
::testing::AssertionResult run_unix(const wchar_t* program, const std::vector<std::wstring>& arguments) {
    std::wstring command_line = quoted(own_executable().wstring()) + L" " + quoted(L"--diagnostics-child") +
                                L" unix-run " + quoted(program);
    for (const auto& argument : arguments) command_line += L" " + quoted(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(own_executable().wstring().c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                          nullptr, nullptr, &startup, &info))
        return ::testing::AssertionFailure() << "cannot start the child for " << fs::path(program).string()
                                             << ": error " << ::GetLastError();
    const handle_owner process(info.hProcess);
    const handle_owner thread(info.hThread);
    DWORD exit_code = 1;
    if (::WaitForSingleObject(info.hProcess, 60000) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(info.hProcess, &exit_code) || exit_code != 0)
        return ::testing::AssertionFailure() << "cannot run " << fs::path(program).string();
    return ::testing::AssertionSuccess();
}

void make_unix_link(const fs::path& target, const fs::path& link) {
    const std::string unix_target = unix_path(target);
    const std::string unix_link = unix_path(link);
    ASSERT_FALSE(unix_target.empty() || unix_link.empty()) << "no Unix path for " << link.string();
    ASSERT_TRUE(run_unix(L"Z:\\bin\\ln",
                         {L"-s", L"-n", fs::path(unix_target).wstring(), fs::path(unix_link).wstring()}));
    ASSERT_TRUE(wait_until(link, true)) << "ln made no link at " << link.string();
}

}  // namespace

// Wine deletes what a Unix link leads to, not the link (a link to a device would take the device with
// it), so under Wine a tree that may hold links goes the Unix way, by rm, which never follows one.
void remove_tree(const fs::path& folder) {
    if (!running_under_wine()) {
        fs::remove_all(folder);
        return;
    }
    if (!exists_now(folder)) return;
    const std::string unix_folder = unix_path(folder);
    ASSERT_FALSE(unix_folder.empty()) << "no Unix path for " << folder.string();
    ASSERT_TRUE(run_unix(L"Z:\\bin\\rm", {L"-r", L"-f", L"--", fs::path(unix_folder).wstring()}));
    ASSERT_TRUE(wait_until(folder, false)) << "rm left " << folder.string();
}

int start_unix_program(const std::vector<std::string>& program_and_arguments) {
    std::wstring command_line;
    for (const auto& argument : program_and_arguments)
        command_line += (command_line.empty() ? L"" : L" ") + quoted(fs::path(argument).wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (program_and_arguments.empty() ||
        !::CreateProcessW(fs::path(program_and_arguments[0]).wstring().c_str(), command_line.data(), nullptr,
                          nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return 1;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return 0;
}

void make_link(const fs::path& target, const fs::path& link) {
    if (running_under_wine()) {
        make_unix_link(target, link);
        return;
    }
    const DWORD flags = (fs::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    ASSERT_TRUE(::CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), flags))
        << "cannot make a link at " << link.string() << ": error " << ::GetLastError();
}

// ---------------------------------------------------------------------------------------------------------

namespace {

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

using banner_lines = std::vector<std::pair<std::string, bool>>;  // text or pattern
banner_lines header_of(const std::string& version) {
    return {{rule, false},
            {">Started at : " + date_time, true},
            {up_time, true},
            {">Version    : " + version, false},
            {rule, false}};
}
constexpr std::size_t header_size = 5;
const banner_lines footer = {
    {rule, false}, {">Closed  at : " + date_time, true}, {up_time, true}, {rule, false}};

bool banner_matches(const std::vector<std::string>& lines, const banner_lines& banner, std::size_t first) {
    if (first + banner.size() > lines.size()) return false;
    for (std::size_t i = 0; i < banner.size(); ++i) {
        const auto& [expected, pattern] = banner[i];
        const std::string& line = lines[first + i];
        if (pattern ? !std::regex_match(line, std::regex(expected)) : line != expected) return false;
    }
    return true;
}

::testing::AssertionResult has_banners(const std::vector<std::string>& lines, const std::string& plain,
                                       const std::string& version) {
    if (!banner_matches(lines, header_of(version), 0))
        return ::testing::AssertionFailure() << "bad header:\n" << plain.substr(0, 300);
    if (lines.size() < header_size + footer.size() ||
        !banner_matches(lines, footer, lines.size() - footer.size()))
        return ::testing::AssertionFailure()
               << "bad footer:\n"
               << plain.substr(plain.size() - std::min<std::size_t>(plain.size(), 200));
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult is_log_of(const std::string& plain, const std::vector<std::string>& texts,
                                     DWORD thread_id, int repetitions) {
    const std::vector<std::string> lines = split_lines(plain);
    const std::size_t expected_count = header_size + texts.size() * repetitions + footer.size();
    if (plain.empty() || plain.back() != '\n' || lines.size() != expected_count)
        return ::testing::AssertionFailure()
               << "the log has " << lines.size() << " lines, expected " << expected_count << ":\n"
               << plain.substr(0, 600);
    const auto banners = has_banners(lines, plain, expected_version);
    if (!banners) return banners;
    std::size_t index = header_size;
    for (int r = 0; r < repetitions; ++r)
        for (const auto& text : texts) {
            const auto result = line_matches(lines[index++], line_for(text, thread_id));
            if (!result) return result;
        }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult is_one_load(const std::string& plain, const std::string& version) {
    const std::vector<std::string> lines = split_lines(plain);
    if (plain.empty() || plain.back() != '\n')
        return ::testing::AssertionFailure() << "the log does not end with a whole line:\n" << plain;
    const auto banners = has_banners(lines, plain, version);
    if (!banners) return banners;
    std::size_t rules = 0;
    for (const auto& line : lines) rules += line == rule;
    if (rules != 4) return ::testing::AssertionFailure() << rules / 2 << " banners, expected 2:\n" << plain;
    return ::testing::AssertionSuccess();
}

std::string stored_form(const std::string& plain, std::uint32_t log_key) {
    const dx::log_scrambler scrambler(log_key);
    std::string stored;
    for (char c : plain) {
        if (scrambler.enabled()) scrambler.apply(&c, 1);
        stored += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return stored;
}

// A scrambled line arrives only up to the first byte that the mask turned into zero.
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

std::string plain_log_text(const fs::path& log_file) {
    const std::string stored = read_file(log_file);
    std::string plain = splitrun::log_reader::decode_log(stored, 0).text;
    EXPECT_EQ(stored_form(plain, 0), stored);
    return plain;
}

}  // namespace diag_wine
