// The check points of a test build of splitrun.dll: at each, the library file being checked is rewritten in
// place (the same file, truncated and written again) from outside Windows' share modes, by a Linux shell as
// another process on a Wine prefix would, with the file that the environment names for that point as a
// Unix path: SPLITRUN_TEST_REWRITE_AT_READ once the check has read the file,
// SPLITRUN_TEST_REWRITE_AT_VERIFIED once it has verified it, just before the load. A point that names nothing
// changes nothing.
#include <windows.h>

#include <string>

#include "platform/trust/trusted_library.hpp"

namespace splitrun {

namespace {

std::wstring environment(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    value.resize(length < value.size() ? length : 0);
    return value;
}

// Wine's own mapping of a Windows path to the Unix one.
std::wstring unix_path(const std::wstring& path) {
    using to_unix_fn = char*(CDECL*)(LPCWSTR);
    const auto to_unix = reinterpret_cast<to_unix_fn>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (to_unix == nullptr) return {};
    char* mapped = to_unix(path.c_str());
    if (mapped == nullptr) return {};
    const std::string narrow(mapped);
    HeapFree(GetProcessHeap(), 0, mapped);
    return std::wstring(narrow.begin(), narrow.end());  // the test folders are ASCII
}

// Wine hands back no handle to wait on for a Unix process: the shell says it is done by making a file
// beside the target once the rewrite is written, which is waited for here.
void rewrite(const std::wstring& target, const std::wstring& source) {
    const std::wstring unix_target = unix_path(target);
    if (unix_target.empty()) return;
    const std::wstring done = target + L".rewritten";
    DeleteFileW(done.c_str());
    std::wstring command = L"/bin/sh -c \"cat \\\"$0\\\" > \\\"$1\\\" && : > \\\"$1.rewritten\\\"\" \"" +
                           source + L"\" \"" + unix_target + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return;
    if (process.hThread != nullptr) CloseHandle(process.hThread);
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    for (int waited = 0; waited < 3000 && GetFileAttributesW(done.c_str()) == INVALID_FILE_ATTRIBUTES;
         ++waited)
        Sleep(10);
    DeleteFileW(done.c_str());
}

}  // namespace

void at_check_point(check_point point, const std::wstring& path) noexcept {
    try {
        const std::wstring source =
            environment(point == check_point::read ? L"SPLITRUN_TEST_REWRITE_AT_READ"
                                                   : L"SPLITRUN_TEST_REWRITE_AT_VERIFIED");
        if (!source.empty()) rewrite(path, source);
    } catch (...) {
        // A test build that cannot rewrite leaves the file as it is; the test sees that.
    }
}

}  // namespace splitrun
