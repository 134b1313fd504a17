#include "platform/system_library.hpp"

#include <string>

#include "platform/unique_handle.hpp"

namespace splitrun {

namespace {

// The folder part of a module's path, without the trailing backslash, or empty.
std::wstring module_folder(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 0x7fff) return {};
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring system_folder() {
    std::wstring folder(MAX_PATH, L'\0');
    const UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0 || length >= folder.size()) return {};
    folder.resize(length);
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder;
}

}  // namespace

bool is_in_system_folder(HMODULE module) noexcept {
    try {
        const std::wstring folder = module_folder(module);
        const std::wstring system = system_folder();
        return !folder.empty() && !system.empty() &&
               CompareStringOrdinal(folder.c_str(), static_cast<int>(folder.size()), system.c_str(),
                                    static_cast<int>(system.size()), TRUE) == CSTR_EQUAL;
    } catch (...) {
        return false;  // no memory for the paths: not shown to be the system's
    }
}

system_library::system_library(const wchar_t* file_name) noexcept {
    unique_module loaded(LoadLibraryExW(file_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!loaded) {
        error_ = GetLastError();
        if (error_ == 0) error_ = ERROR_MOD_NOT_FOUND;
        return;
    }
    if (!is_in_system_folder(loaded.get())) {
        error_ = ERROR_MOD_NOT_FOUND;
        return;
    }
    // Kept for the life of the process: the bound functions are used until its end.
    module_ = loaded.release();
}

FARPROC system_library::lookup(const char* export_name) noexcept {
    if (module_ == nullptr) return nullptr;
    const FARPROC address = GetProcAddress(module_, export_name);
    if (address == nullptr && error_ == 0) error_ = ERROR_PROC_NOT_FOUND;
    return address;
}

}  // namespace splitrun
