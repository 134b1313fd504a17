#pragma once
// Whole-file reads and crash-safe whole-file writes of the library's files.
#include <optional>
#include <string>
#include <string_view>

namespace splitrun {

// The folder and a file name joined with the platform's separator (none added
// when the folder already ends in one).
std::wstring join_path(const std::wstring& folder, std::wstring_view file_name);

// The file's bytes, or nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::wstring& path);

enum class write_result { written, open_failed, write_failed };

// Writes the content to a new file beside the target, flushes it to disk and
// only then puts it in the target's place in one step, so that the target
// holds either the old or the new document, never a part of one. On failure
// the target is untouched and the temporary file removed.
write_result replace_file_contents(const std::wstring& path, std::string_view content);

}  // namespace splitrun
