#pragma once
// The open file through which a library file is checked and read, and the reads the checks make.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/system/unique_handle.hpp"

namespace splitrun {

// Keeps a file open for reading, sharing read access only, so that nobody can
// replace it while it is checked and loaded. Move-only; empty is
// INVALID_HANDLE_VALUE.
class file_handle {
public:
    // Throws std::system_error "CreateFile failed" with the Windows code.
    explicit file_handle(std::wstring path);

    HANDLE get() const noexcept { return handle_.get(); }
    const std::wstring& path() const noexcept { return path_; }
    void close() noexcept { handle_.reset(); }

private:
    std::wstring path_;
    unique_file handle_;
};

// The CreateFileW call every check of a library file uses.
unique_file open_for_shared_read(const wchar_t* path) noexcept;

// Reads all of `out` from the file at `offset`, whatever the handle's file
// pointer says (and moving it); false when the file cannot give them all.
bool read_at(HANDLE file, std::uint64_t offset, std::span<std::byte> out) noexcept;

// The file's size, or false.
bool file_size(HANDLE file, std::uint64_t& size) noexcept;

}  // namespace splitrun
