#pragma once
#include <windows.h>

#include <string>

namespace splitrun {

// Keeps a file open for reading, sharing read access only, so that nobody can
// replace it while it is checked and loaded. Move-only; empty is
// INVALID_HANDLE_VALUE.
class file_handle {
public:
    // Throws std::system_error "CreateFile failed" with the Windows code.
    explicit file_handle(std::wstring path);
    ~file_handle();
    file_handle(file_handle&& other) noexcept;
    file_handle& operator=(file_handle&& other) noexcept;
    file_handle(const file_handle&) = delete;
    file_handle& operator=(const file_handle&) = delete;

    HANDLE get() const noexcept { return handle_; }
    const std::wstring& path() const noexcept { return path_; }
    void close() noexcept;

private:
    std::wstring path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The CreateFileW call every check of a library file uses.
HANDLE open_for_shared_read(const wchar_t* path) noexcept;

}  // namespace splitrun
