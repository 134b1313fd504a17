#pragma once
// Text and path helpers of the Windows side of splitrun-cli: the program works
// in UTF-8 and hands the system wide strings.
#include <windows.h>

#include <optional>
#include <string>

namespace splitrun::cli {

std::wstring to_wide(const std::string& utf8);
std::string to_utf8(const std::wstring& wide);

// The system's own text for an error code, without its line end.
std::string system_message(DWORD error);

// The full path of this program's file, and its folder with the trailing backslash.
std::wstring program_path();
std::wstring program_folder();

// A small file's bytes; none when it cannot be read (missing, a folder, too large).
std::optional<std::string> read_small_file(const std::wstring& path);

// The file version of a module's version resource as "a.b.c.d"; none with
// `problem` saying why when the file has none or cannot be read.
std::optional<std::string> read_file_version(const std::wstring& path, std::string& problem);

// While it lives, the console (if stdout is one) shows UTF-8 text correctly.
class utf8_console {
public:
    utf8_console();
    utf8_console(const utf8_console&) = delete;
    utf8_console& operator=(const utf8_console&) = delete;
    ~utf8_console();

private:
    UINT previous_code_page_ = 0;
};

}  // namespace splitrun::cli
