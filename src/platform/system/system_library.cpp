#include "platform/system/system_library.hpp"

#include <string>

#include "platform/files/file_identity.hpp"
#include "platform/system/unique_handle.hpp"

namespace splitrun {

std::wstring module_file_path(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= 0x8000) return {};
        path.resize(path.size() * 2);
    }
}

std::wstring system_folder() {
    std::wstring folder(MAX_PATH, L'\0');
    const UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0 || length >= folder.size()) return {};
    folder.resize(length);
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder;
}

bool is_in_system_folder(HMODULE module) noexcept {
    try {
        // The file the loader has the module from, whatever path led there,
        // must be the system folder's file of that name.
        const std::wstring path = module_file_path(module);
        const std::wstring system = system_folder();
        const auto slash = path.find_last_of(L'\\');
        return slash != std::wstring::npos && !system.empty() && same_file(path, system + path.substr(slash));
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

FARPROC system_library::lookup(const char* export_name, bool required) noexcept {
    if (module_ == nullptr) return nullptr;
    const FARPROC address = GetProcAddress(module_, export_name);
    if (address == nullptr && required && error_ == 0) error_ = ERROR_PROC_NOT_FOUND;
    return address;
}

}  // namespace splitrun
