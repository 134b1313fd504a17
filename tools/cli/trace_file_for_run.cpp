#include "trace_file_for_run.hpp"

#include <cwchar>
#include <initializer_list>

#include "win_text.hpp"

namespace splitrun::cli {

namespace {

constexpr wchar_t trace_file_name[] = L"dbg_trace.ini";

bool file_exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

trace_file_for_run::~trace_file_for_run() {
    if (!path_.empty()) DeleteFileW(path_.c_str());
}

bool trace_file_for_run::write(int level, std::string& message) {
    if (file_exists(std::wstring(L"\\") + trace_file_name)) {
        message = "a dbg_trace.ini at the root of the current drive decides the log; --trace is ignored";
        root_file_decides_ = true;
        return true;
    }
    const std::wstring path = program_folder() + trace_file_name;
    if (file_exists(path)) {
        message = "the dbg_trace.ini already beside splitrun-cli.exe decides the log; --trace is ignored";
        return true;
    }
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        message = "cannot write " + to_utf8(path) + ": " + system_message(GetLastError()) +
                  ". Put a dbg_trace.ini holding the line SPLITRUN=" + std::to_string(level) +
                  " beside splitrun-cli.exe by hand instead.";
        return false;
    }
    path_ = path;
    const std::string line = "SPLITRUN=" + std::to_string(level) + "\r\n";
    DWORD written = 0;
    const bool ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                    written == line.size();
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) {
        message = "cannot write " + to_utf8(path) + ": " + system_message(error);
        return false;
    }
    return true;
}

namespace {

// The log root the library uses: %ProgramData% for a trace file at the drive
// root, else the executable's drive.
std::wstring log_root(bool root_file_decides, const std::wstring& program) {
    if (root_file_decides) {
        for (const wchar_t* candidate :
             {L"%programdata%\\QVLogging", L"%ALLUSERSPROFILE%\\Application Data\\QVLogging"}) {
            std::wstring expanded(32768, L'\0');
            const DWORD length =
                ExpandEnvironmentStringsW(candidate, expanded.data(), static_cast<DWORD>(expanded.size()));
            if (length == 0 || length > expanded.size()) continue;
            expanded.resize(length - 1);  // the count includes the terminating zero
            if (expanded.find(L'%') == std::wstring::npos) return expanded;
        }
        return {};
    }
    const std::wstring drive = program.size() >= 2 && program[1] == L':' ? program.substr(0, 2) : L"";
    return drive + L"\\ProgramData\\QVLogging";
}

// The run folder's name: the process's creation time in UTC and its id.
std::wstring run_folder_name() {
    FILETIME created{};
    FILETIME unused{};
    SYSTEMTIME utc{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &unused, &unused, &unused) ||
        !FileTimeToSystemTime(&created, &utc))
        return {};
    wchar_t name[64];
    std::swprintf(name, 64, L"%.2d-%.2d-%.2d_%.2d_%.2d_%.2d__%.4d", utc.wYear, utc.wMonth, utc.wDay,
                  utc.wHour, utc.wMinute, utc.wSecond, static_cast<int>(GetCurrentProcessId()));
    return name;
}

// This process's run folder: the newest of the folders named after its id.
// The library names it after the process's creation time and id, with a
// suffix "_<n>" when that name is taken (by an earlier process that had the
// same id in the same second), and the second may differ from ours.
std::wstring run_folder_of_this_process(const std::wstring& host_folder) {
    wchar_t id[32];
    std::swprintf(id, 32, L"__%.4d", static_cast<int>(GetCurrentProcessId()));
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((host_folder + L"\\*" + id + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return {};
    std::wstring newest;
    ULARGE_INTEGER newest_time{};
    do {
        const std::wstring name = found.cFileName;
        const std::size_t at = name.rfind(id);
        const std::wstring rest = at == std::wstring::npos ? L"x" : name.substr(at + std::wcslen(id));
        // The id itself, or followed by "_<digits>": not a longer id.
        const bool ours = rest.empty() || (rest.size() > 1 && rest[0] == L'_' &&
                                           rest.find_first_not_of(L"0123456789", 1) == std::wstring::npos);
        ULARGE_INTEGER created{};
        created.LowPart = found.ftCreationTime.dwLowDateTime;
        created.HighPart = found.ftCreationTime.dwHighDateTime;
        if (ours && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (newest.empty() || created.QuadPart >= newest_time.QuadPart) &&
            file_exists(host_folder + L"\\" + name + L"\\SPLITRUN.log")) {
            newest = name;
            newest_time = created;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return newest;
}

}  // namespace

trace_file_for_run::log_file trace_file_for_run::log_file_of_this_run() const {
    const std::wstring program = program_path();
    const std::wstring host_folder = log_root(root_file_decides_, program) + L"\\CstLogs\\" +
                                     program.substr(program.find_last_of(L'\\') + 1);
    log_file log{host_folder + L"\\" + run_folder_name() + L"\\SPLITRUN.log", false};
    const std::wstring ours = run_folder_of_this_process(host_folder);
    if (!ours.empty()) {
        log.path = host_folder + L"\\" + ours + L"\\SPLITRUN.log";
        log.exists = true;
    }
    return log;
}

}  // namespace splitrun::cli
