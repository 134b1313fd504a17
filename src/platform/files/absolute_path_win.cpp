#include <windows.h>

#include "platform/files/absolute_path.hpp"

namespace splitrun {

stdext::expected<std::wstring, file_error> resolve_absolute_path(std::wstring_view path) {
    const std::wstring given(path);
    // A path with a NUL in it would be resolved only up to the NUL.
    if (given.empty() || given.find(L'\0') != std::wstring::npos)
        return stdext::unexpected(system_file_error(given, ERROR_INVALID_NAME));
    std::wstring resolved(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(given.c_str(), static_cast<DWORD>(resolved.size()), resolved.data(), nullptr);
        if (length == 0) return stdext::unexpected(last_file_error(given));
        if (length < resolved.size()) {
            resolved.resize(length);
            return resolved;
        }
        // Too small: `length` is the size it needs, terminator included.
        resolved.resize(length);
    }
}

}  // namespace splitrun
