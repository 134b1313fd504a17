#include "events/event_library.hpp"

#include <cstdlib>

namespace splitrun {

event_library* load_event_library(const wchar_t* path) noexcept {
    auto* library = static_cast<event_library*>(std::calloc(1, sizeof(event_library)));
    if (library == nullptr) return nullptr;
    library->module = LoadLibraryW(path != nullptr ? path : L"qvec.dll");
    if (library->module == nullptr) {
        std::free(library);
        return nullptr;
    }
    std::size_t missing = 0;
    for (const std::size_t index : qvec::lookup_order) {
        library->functions[index] = GetProcAddress(library->module, qvec::export_names[index]);
        if (library->functions[index] == nullptr) ++missing;
    }
    if (missing != 0) {
        free_event_library(library);
        return nullptr;
    }
    return library;
}

void free_event_library(event_library* library) noexcept {
    if (library == nullptr) return;
    FreeLibrary(library->module);
    std::free(library);
}

}  // namespace splitrun
