#pragma once
// Text and path helpers of the Windows side of splitrun-cli: the program works
// in UTF-8 and hands the system wide strings.
#include <windows.h>

#include <string>

namespace splitrun::cli {

std::wstring to_wide(const std::string& utf8);
std::string to_utf8(const std::wstring& wide);

// The system's own text for an error code, without its line end.
std::string system_message(DWORD error);

// The full path of this program's file, and its folder with the trailing backslash.
std::wstring program_path();
std::wstring program_folder();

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
