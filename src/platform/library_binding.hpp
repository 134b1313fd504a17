#pragma once
#include <windows.h>

#include <cstddef>

namespace splitrun {

// Loads the library at `path` and looks up `count` exports by name, in the
// order given by `order` (index order when null), into `functions`. Returns the
// module, or null when it cannot be loaded or any export is missing; nothing
// stays loaded then.
HMODULE load_and_bind(const wchar_t* path, const char* const* names, const std::size_t* order,
                      std::size_t count, FARPROC* functions) noexcept;

}  // namespace splitrun
