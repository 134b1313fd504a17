#pragma once
// Where a loaded module's file lies: the folder the maker's libraries are looked for in.
#include <windows.h>

#include <string>

namespace splitrun {

// The folder of a module's file, ending in a backslash. Throws std::system_error.
std::wstring get_module_directory(HMODULE module);

// The module that holds this code (the provider library, not the host's executable).
HMODULE this_module() noexcept;

}  // namespace splitrun
