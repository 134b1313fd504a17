#pragma once
#include <windows.h>

#include "cloud/cirrox_api.hpp"
#include "platform/library_binding.hpp"

namespace splitrun {

// The bound cloud library: its module and one address per required export.
// Allocated with the C allocator.
struct cirrox_library : bound_library<cirrox::export_count, cirrox::export_index> {};

// Loads the library (the bare name "qvnc.dll" when path is null) and looks up
// every export. Null when the record cannot be allocated, the library cannot be
// loaded or any export is missing; nothing stays loaded then.
cirrox_library* load_cirrox_library(const wchar_t* path) noexcept;

// Unloads the library and frees the record. Does not end the client handle.
void free_cirrox_library(cirrox_library* library) noexcept;

}  // namespace splitrun
