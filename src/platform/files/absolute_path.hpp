#pragma once
// A folder the host names, fixed once to the absolute path it means now, so
// that later changes of the current folder do not move the library's files.
#include <string>
#include <string_view>

#include "platform/files/file_error.hpp"
#include "platform/system/expected.hpp"

namespace splitrun {

// The absolute form of `path`, resolved against the current folder as the
// system resolves it (on Windows GetFullPathNameW, at any length). The empty
// path names no folder and is refused, as is a path the system cannot resolve;
// the error then carries the path and the system's reason.
stdext::expected<std::wstring, file_error> resolve_absolute_path(std::wstring_view path);

}  // namespace splitrun
