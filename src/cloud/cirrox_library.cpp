#include "cloud/cirrox_library.hpp"

#include <cstdlib>

#include "platform/library_binding.hpp"

namespace splitrun {

cirrox_library* load_cirrox_library(const wchar_t* path) noexcept {
    auto* library = static_cast<cirrox_library*>(std::calloc(1, sizeof(cirrox_library)));
    if (library == nullptr) return nullptr;
    library->module = load_and_bind(path != nullptr ? path : L"qvnc.dll", cirrox::export_names, nullptr,
                                    cirrox::export_count, library->functions);
    if (library->module == nullptr) {
        std::free(library);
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
