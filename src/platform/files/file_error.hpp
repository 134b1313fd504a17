#pragma once
// What a failed file operation tells its caller: which file, and what the
// system said about it, so that a log line can name both.
#include <cstdint>
#include <string>

namespace splitrun {

struct file_error {
    std::wstring path;       // the file the failure is about, as the caller named it
    std::uint32_t code = 0;  // GetLastError on Windows, errno elsewhere
    std::string message;     // the system's text for the code, without a line break
};

// The system's error for `path`: `code` with the system's text for it.
file_error system_file_error(std::wstring path, std::uint32_t code);

// The last failure of a system call of this thread (GetLastError, errno).
file_error last_file_error(std::wstring path);

// Whether the failure may pass by itself in a moment: another program holds
// the file (a virus scanner, the indexer, a backup or sync tool, a second
// instance reading it). Windows reports that as a sharing or lock violation,
// or as access denied; a POSIX system never waits for readers.
bool is_momentary(const file_error& error) noexcept;

// "<path>: <message> (error <code>)" in UTF-8, to follow a log text.
std::string describe(const file_error& error);

}  // namespace splitrun
