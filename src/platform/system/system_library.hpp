#pragma once
// System DLLs other than the known ones (kernel32, msvcrt), taken from the
// system folder alone at first use. Named in the import table, Windows would
// look for them beside the host executable first, and a planted copy would
// decide what is trusted and see the keys.
#include <windows.h>

#include <string>

namespace splitrun {

// Loads one system DLL with LOAD_LIBRARY_SEARCH_SYSTEM32 and binds exports of
// it. The DLL stays loaded for the life of the process, as a delay-loaded
// import would. error() is 0 when the DLL and every export asked for were
// found; otherwise it holds the first reason, and none of the exports may be
// used.
class system_library {
public:
    explicit system_library(const wchar_t* file_name) noexcept;
    system_library(const system_library&) = delete;
    system_library& operator=(const system_library&) = delete;

    template <typename Function>
    void bind(Function& slot, const char* export_name) noexcept {
        slot = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(lookup(export_name, true)));
    }

    // An export that not every version of the system has: null when missing,
    // which leaves error() as it was.
    template <typename Function>
    void bind_optional(Function& slot, const char* export_name) noexcept {
        slot = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(lookup(export_name, false)));
    }

    DWORD error() const noexcept { return error_; }

private:
    FARPROC lookup(const char* export_name, bool required) noexcept;

    HMODULE module_ = nullptr;
    DWORD error_ = 0;
};

// True when the module's file is the system folder's file of the same name:
// the same file (volume and file id), whatever path the host loaded it
// through (a drive alias, a folder link). A module of the same name that the
// host loaded from elsewhere first is what the loader hands out for a bare
// name, whatever the search flags say.
bool is_in_system_folder(HMODULE module) noexcept;

// The full path of a module's file as the loader keeps it, or empty.
std::wstring module_file_path(HMODULE module);

// The system folder without a trailing backslash, or empty.
std::wstring system_folder();

}  // namespace splitrun
