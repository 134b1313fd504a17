#pragma once
// Which file a path or a handle names, told by what sets files apart on a
// machine (the volume's serial number and the file's id on it) rather than by
// the spelling of a path: a drive alias, a folder link or a junction leads to
// the same identity as the plain path.
#include <windows.h>

#include <string>

namespace splitrun {

struct file_identity {
    ULONGLONG volume = 0;
    FILE_ID_128 id{};
};

bool operator==(const file_identity& a, const file_identity& b) noexcept;

// The identity of an open file, or false.
bool identity_of(HANDLE file, file_identity& identity) noexcept;

// True when `path`, opened now, is the open file.
bool leads_to(const std::wstring& path, HANDLE file) noexcept;

// True when both paths open and name one file.
bool same_file(const std::wstring& a, const std::wstring& b) noexcept;

}  // namespace splitrun
