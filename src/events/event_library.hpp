#pragma once
#include <windows.h>

#include "events/event_api.hpp"
#include "platform/library_binding.hpp"

namespace splitrun {

// The bound event library: its module and one address per required export.
// Allocated with the C allocator.
struct event_library : bound_library<qvec::export_count, qvec::export_index> {};
static_assert(sizeof(event_library) == 280);

// Loads the library (the bare name "qvec.dll" when path is null) and looks up
// every export. Null when the record cannot be allocated, the library cannot be
// loaded or any export is missing; nothing stays loaded then.
event_library* load_event_library(const wchar_t* path) noexcept;

// Unloads the library and frees the record. Does not shut the library down.
void free_event_library(event_library* library) noexcept;

}  // namespace splitrun
