#include "events/event_library.hpp"

#include <cstdlib>

#include "platform/library_binding.hpp"

namespace splitrun {

event_library* load_event_library(const wchar_t* path) noexcept {
    auto* library = static_cast<event_library*>(std::calloc(1, sizeof(event_library)));
    if (library == nullptr) return nullptr;
    library->module = load_and_bind(path != nullptr ? path : L"qvec.dll", qvec::export_names,
                                    qvec::lookup_order.data(), qvec::export_count, library->functions);
    if (library->module == nullptr) {
        std::free(library);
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
