#include "cloud/cirrox_library.hpp"

#include <cstdlib>

namespace splitrun {

cirrox_library* load_cirrox_library(const wchar_t* path) noexcept {
    auto* library = static_cast<cirrox_library*>(std::calloc(1, sizeof(cirrox_library)));
    if (library == nullptr) return nullptr;
    library->module = LoadLibraryW(path != nullptr ? path : L"qvnc.dll");
    if (library->module == nullptr) {
        std::free(library);
        return nullptr;
    }
    bool complete = true;
    for (std::size_t i = 0; i < cirrox::export_count; ++i) {
        library->functions[i] = GetProcAddress(library->module, cirrox::export_names[i]);
        complete = complete && library->functions[i] != nullptr;
    }
    if (!complete) {
        free_cirrox_library(library);
        return nullptr;
    }
    return library;
}

void free_cirrox_library(cirrox_library* library) noexcept {
    if (library == nullptr) return;
    FreeLibrary(library->module);
    std::free(library);
}

}  // namespace splitrun
