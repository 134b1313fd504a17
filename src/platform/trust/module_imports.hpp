#pragma once
// Where the imports of a loaded library of the maker were bound. The loader
// matches a module it already holds by its file name alone, so a DLL of the
// same name that the host loaded from anywhere (its own folder, PATH) serves
// the library instead of the copy beside it.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/pe/pe_imports.hpp"
#include "platform/system/unique_handle.hpp"

namespace splitrun {

// Checks that every module the library's import address tables point into is
// the file of its name beside the library (in `folder`, ending in a
// backslash) or the system folder's file of its name. Delay-loaded imports
// that are not loaded yet are loaded here from that folder or the system
// folder, so that the delay-load helper, which looks modules up by name,
// finds those later; `held` keeps them for as long as the library is used.
// `image_size` is the library's size of image. Empty, or a line naming the
// import and the file it came from. Throws std::bad_alloc.
[[nodiscard]] std::string check_imports(HMODULE library, std::uint32_t image_size,
                                        const std::vector<pe::import_module>& imports,
                                        const std::wstring& folder, std::vector<unique_module>& held);

}  // namespace splitrun
