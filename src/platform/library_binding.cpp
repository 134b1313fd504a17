#include "platform/library_binding.hpp"

namespace splitrun {

namespace {

bool is_full_path(const wchar_t* path) noexcept {
    const bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                       path[1] == L':' && path[2] == L'\\';
    return drive || (path[0] == L'\\' && path[1] == L'\\');
}

}  // namespace

HMODULE load_library(const wchar_t* path) noexcept {
    // A full path: the library's own imports come from its folder and the system
    // folder only, never from the host's folder, the current one or PATH. A bare
    // name: the safe default directories, which leave out those two last.
    const DWORD flags = is_full_path(path) ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                                           : LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    return LoadLibraryExW(path, nullptr, flags);
}

HMODULE load_and_bind(const wchar_t* path, const char* const* names, const std::size_t* order,
                      std::size_t count, FARPROC* functions) noexcept {
    HMODULE module = load_library(path);
    if (module == nullptr) return nullptr;
    std::size_t missing = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t index = order != nullptr ? order[i] : i;
        functions[index] = GetProcAddress(module, names[index]);
        if (functions[index] == nullptr) ++missing;
    }
    if (missing != 0) {
        FreeLibrary(module);
        return nullptr;
    }
    return module;
}

}  // namespace splitrun
