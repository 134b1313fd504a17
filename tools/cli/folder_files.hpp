#pragma once
// The files of a storage folder that the CLI reads and writes itself: read
// whole with a size limit, telling a missing file from one that cannot be
// read; written through a temporary file, flushed and renamed over the old
// one in one step, so that a reader sees the old file or the new one whole.
#include <cstddef>
#include <string>

#include "folder_report.hpp"

namespace splitrun::cli {

file_read read_folder_file(const std::wstring& path, std::size_t largest);

// False with `problem` set (the system's message) when the file could not be
// written; the old file is then as it was and no temporary file is left.
bool write_file_atomically(const std::wstring& path, const std::string& content, std::string& problem);

// True when the file is gone (or was never there).
bool remove_folder_file(const std::wstring& path, std::string& problem);

}  // namespace splitrun::cli
