#pragma once
// Whether a module that an import is bound into is one of Windows'
// compatibility shims (see compatibility_shim_rules.hpp).
#include <windows.h>

namespace splitrun {

// True when the module's file is the file of its name in one of the shim
// folders and carries a valid signature of Microsoft's (embedded, or through
// the system's catalogs, which is how Windows signs its own files).
bool is_compatibility_shim(HMODULE module) noexcept;

}  // namespace splitrun
