#include "platform/library_binding.hpp"

namespace splitrun {

HMODULE load_and_bind(const wchar_t* path, const char* const* names, const std::size_t* order,
                      std::size_t count, FARPROC* functions) noexcept {
    HMODULE module = LoadLibraryW(path);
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
