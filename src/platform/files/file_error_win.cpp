#include <windows.h>

#include <utility>

#include "platform/files/file_error.hpp"
#include "platform/system/win_error.hpp"

namespace splitrun {

file_error system_file_error(std::wstring path, std::uint32_t code) {
    std::string message = win_error(code).message();
    // FormatMessage ends its texts with a line break, which would split the log line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return {std::move(path), code, std::move(message)};
}

bool is_momentary(const file_error& error) noexcept {
    return error.code == ERROR_ACCESS_DENIED || error.code == ERROR_SHARING_VIOLATION ||
           error.code == ERROR_LOCK_VIOLATION;
}

file_error last_file_error(std::wstring path) {
    const DWORD code = GetLastError();
    return system_file_error(std::move(path), code);
}

}  // namespace splitrun
