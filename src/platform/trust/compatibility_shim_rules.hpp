#pragma once
// Application-compatibility shims. For a host run in a compatibility mode,
// Windows loads shim modules (AcLayers.dll, AcGenral.dll and others) from the
// AppPatch folder of the Windows folder and points entries of other modules'
// import tables into them. An import of the maker's library that is bound into
// such a module is the system's doing, not a planted DLL's. These rules are
// pure text work, tested on every platform; compatibility_shims.hpp checks a
// loaded module by them.
#include <string>
#include <string_view>
#include <vector>

namespace splitrun {

// The folders that shim modules of a 64-bit process come from, each ending in
// a backslash: "<windows>\AppPatch\AppPatch64\" and "<windows>\AppPatch\".
// None when the Windows folder is unknown (empty).
std::vector<std::wstring> shim_folders(std::wstring_view windows_folder);

// Whether a signer's subject, in the X.500 form the signature check reports
// ("C=US, ..., O=Microsoft Corporation, CN=Microsoft Windows"), names Microsoft
// Corporation as its organisation: that one attribute, exactly.
bool is_microsoft_subject(std::string_view subject) noexcept;

}  // namespace splitrun
