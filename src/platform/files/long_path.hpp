#pragma once
// The form of a path that Windows' file calls accept at any length. Pure text
// work, so that it is tested on every platform.
#include <string>
#include <string_view>

namespace splitrun {

// `path` made absolute and prefixed with "\\?\" (a drive) or "\\?\UNC\" (a
// share), so that no call stops at MAX_PATH. The prefix also turns off the
// system's own clean-up of the path, so it is done here as the system does it
// for a plain path: '/' and '\' both separate, repeated and trailing
// separators and "." components go, ".." removes the component before it but
// never the drive or the share, and the last component loses its trailing
// dots and spaces. A relative path is taken against `current_folder` (itself
// absolute); a drive-relative one ("D:name") against it when it is on that
// drive, else against that drive's root. A path that already bypasses the
// clean-up ("\\?\", "\??\") is returned as given, and so is a device path
// ("\\.\") that names neither a drive nor a share. Empty when the path is
// empty or cannot be made absolute (an incomplete share name, a relative path
// with no absolute current folder).
std::wstring extended_length_path(std::wstring_view path, std::wstring_view current_folder);

// The path under which a library is loaded: the loader's search flags for
// the library's own imports (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR) need a plain
// full path, which stops at MAX_PATH (260 characters, its terminator
// included). `final` is the prefixed form of a file's path as the system
// reports it ("\\?\C:\..." or "\\?\UNC\server\share\..."), `short_form` the
// same path in 8.3 names (empty when unknown). The plain form of `final`
// when it fits, else that of `short_form` when it fits (a volume may have no
// short names: then it is `final` again), else `final` unchanged.
std::wstring loadable_path(std::wstring_view final, std::wstring_view short_form);

}  // namespace splitrun
