#pragma once
#include <windows.h>

#include "events/event_api.hpp"

namespace splitrun {

// The bound event library: its module and one address per required export.
// Allocated with the C allocator.
struct event_library {
    HMODULE module;
    FARPROC functions[qvec::export_count];

    template <typename Function>
    Function get(qvec::export_index index) const noexcept {
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(functions[index]));
    }
};
static_assert(sizeof(event_library) == 280);

// Loads the library (the bare name "qvec.dll" when path is null) and looks up
// every export. Null when the record cannot be allocated, the library cannot be
// loaded or any export is missing; nothing stays loaded then.
event_library* load_event_library(const wchar_t* path) noexcept;

// Unloads the library and frees the record. Does not shut the library down.
void free_event_library(event_library* library) noexcept;

}  // namespace splitrun
