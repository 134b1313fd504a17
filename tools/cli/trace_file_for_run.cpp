#include "trace_file_for_run.hpp"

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

std::string trace_file_for_run::log_folder_hint() const {
    // The library names the folder after the drive and the file name of the
    // host executable.
    const std::wstring path = program_path();
    const std::wstring drive = path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) : L"";
    const std::wstring program = path.substr(path.find_last_of(L'\\') + 1);
    return to_utf8(drive + L"\\ProgramData\\QVLogging\\CstLogs\\" + program) +
           "\\ (the newest run folder); splitrun-logread prints the log as text";
}

}  // namespace splitrun::cli
