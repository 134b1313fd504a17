#pragma once
// Loads splitrun.dll the way a host does (full path, exported names only) and
// keeps it loaded for the lifetime of the object.
#include <windows.h>

#include <splitrun/settings_provider.hpp>
#include <stdexcept>
#include <string>

namespace splitrun::testing {

inline std::wstring executable_folder() {
    std::wstring path(32767, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

class host_library {
public:
    explicit host_library(const std::wstring& path = executable_folder() + L"splitrun.dll")
        : module_(LoadLibraryW(path.c_str())) {
        if (module_ == nullptr) throw std::runtime_error("cannot load splitrun.dll");
        create = reinterpret_cast<create_object_fn>(
            reinterpret_cast<void (*)()>(GetProcAddress(module_, "QvCreateObject")));
        destroy = reinterpret_cast<destroy_object_fn>(
            reinterpret_cast<void (*)()>(GetProcAddress(module_, "QvDestroyObject")));
        if (create == nullptr || destroy == nullptr) {
            FreeLibrary(module_);
            throw std::runtime_error("splitrun.dll lacks its exports");
        }
    }
    ~host_library() { FreeLibrary(module_); }
    host_library(const host_library&) = delete;
    host_library& operator=(const host_library&) = delete;

    HMODULE module() const { return module_; }

    create_object_fn create = nullptr;
    destroy_object_fn destroy = nullptr;

private:
    HMODULE module_;
};

}  // namespace splitrun::testing
