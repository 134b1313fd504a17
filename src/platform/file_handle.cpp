#include "platform/file_handle.hpp"

#include <utility>

#include "platform/win_error.hpp"

namespace splitrun {

HANDLE open_for_shared_read(const wchar_t* path) noexcept {
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

file_handle::file_handle(std::wstring path)
    : path_(std::move(path)), handle_(open_for_shared_read(path_.c_str())) {
    if (handle_ == INVALID_HANDLE_VALUE) throw win_system_error(GetLastError(), "CreateFile failed");
}

file_handle::~file_handle() {
    close();
}

file_handle::file_handle(file_handle&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}

file_handle& file_handle::operator=(file_handle&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
}

void file_handle::close() noexcept {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    // Closing must not disturb the caller's last error.
    const DWORD saved = GetLastError();
    CloseHandle(handle_);
    SetLastError(saved);
    handle_ = INVALID_HANDLE_VALUE;
}

}  // namespace splitrun
