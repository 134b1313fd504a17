#pragma once
#include <string>

#include "platform/file_handle.hpp"

namespace splitrun {

// A library file beside the provider library whose signature has been
// verified. The file stays open, sharing read access only, until this object
// goes away, so the file that is loaded is the one that was checked.
struct trusted_library_file {
    std::wstring path;
    file_handle file;
};

// Locates `file_name` in the provider library's own folder, opens it and checks
// its signature. Throws std::system_error when the folder cannot be found or
// the file cannot be opened, and coded_error(1, untrusted_message) when the
// file is not trusted.
trusted_library_file open_trusted_library(const wchar_t* file_name, const char* untrusted_message);

}  // namespace splitrun
