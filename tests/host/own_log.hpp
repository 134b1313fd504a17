#pragma once
// Reads the log file that the library writes for this process: a test program
// with a trace file beside it finds its run folder by its own process id.
#include <share.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace splitrun::testing {

inline std::wstring own_executable_path() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// With the trace file beside the executable, the log lives under the
// executable's drive: <drive>\ProgramData\QVLogging\CstLogs\<exe>\<run>\.
inline std::wstring own_run_folder() {
    const std::wstring executable = own_executable_path();
    const std::wstring folder = executable.substr(0, 3) + L"ProgramData\\QVLogging\\CstLogs\\" +
                                executable.substr(executable.find_last_of(L'\\') + 1) + L"\\";
    // The run folder is named after this process's creation time and id;
    // ids are reused, so both are needed to tell this run from earlier ones.
    FILETIME created, exited, kernel, user;
    SYSTEMTIME time;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user) ||
        !FileTimeToSystemTime(&created, &time))
        return {};
    wchar_t run[64];
    swprintf(run, 64, L"%.4d-%.2d-%.2d_%.2d_%.2d_%.2d__%.4lu", time.wYear, time.wMonth, time.wDay, time.wHour,
             time.wMinute, time.wSecond, GetCurrentProcessId());
    return folder + run + L"\\";
}

inline std::string read_log_file(const std::wstring& path) {
    FILE* file = _wfsopen(path.c_str(), L"rb", _SH_DENYNO);
    if (file == nullptr) return {};
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    std::fclose(file);
    return text;
}

// The log text of this process so far, or empty when there is none. Each copy of splitrun.dll that the
// process loads (from another folder) stays loaded and writes a run folder of its own, the first one
// free of the run's name, "<name>_1", "<name>_2" and so on: their logs follow each other here.
inline std::string read_own_log() {
    const std::wstring run = own_run_folder();
    if (run.empty()) return {};
    std::string text;
    for (unsigned attempt = 0;; ++attempt) {
        const std::wstring folder =
            attempt == 0 ? run : run.substr(0, run.size() - 1) + L"_" + std::to_wstring(attempt) + L"\\";
        if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return text;
        text += read_log_file(folder + L"SPLITRUN.log");
    }
}

}  // namespace splitrun::testing
