#pragma once
// Whole-file reads and crash-safe whole-file writes of the library's files.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace splitrun {

// The folder and a file name joined with the platform's separator (none added
// when the folder already ends in one).
std::wstring join_path(const std::wstring& folder, std::wstring_view file_name);

enum class read_result { read, open_failed, too_large, read_failed };

struct file_contents {
    read_result result = read_result::open_failed;
    std::uint64_t size = 0;  // the file's size when it could be opened
    std::string bytes;       // the whole file, when read
};

// The file's bytes in one buffer of their own size, read only when the file
// holds at most `max_bytes`: a larger one is reported with its size and not
// read. Throws std::bad_alloc when the buffer cannot be had.
file_contents read_whole_file(const std::wstring& path, std::uint64_t max_bytes);

enum class write_result { written, open_failed, write_failed };

// Names the temporary file of one write; called again with the next attempt's
// number when the name is taken.
using temporary_namer = std::function<std::wstring(const std::wstring& target, unsigned attempt)>;

// "<target>.<16 hex digits>.tmp", the digits unique per process, call and attempt.
std::wstring default_temporary_name(const std::wstring& target, unsigned attempt);

// Writes the content to a new file beside the target, flushes it to disk and
// only then puts it in the target's place in one step, so that the target
// holds either the old or the new document, never a part of one. A temporary
// name that is taken (a file left by a write that was interrupted, or by
// another process) is retried with another. On failure the target is untouched
// and the temporary file removed.
write_result replace_file_contents(const std::wstring& path, std::string_view content,
                                   const temporary_namer& name_temporary = default_temporary_name);

// Temporaries this library's writes of `target` leave behind when they are
// interrupted: "<target>.<16 hex digits>.tmp", and the "<target>.<pid>.<n>.tmp"
// of earlier versions. Nothing else matches.
bool is_temporary_of(std::wstring_view file_name, std::wstring_view target_name) noexcept;

// Removes the temporaries of `target` (in its folder, of the shapes above)
// that were last written at least `min_age_seconds` ago, so a write in flight
// elsewhere keeps its file. Returns how many were removed.
unsigned remove_stale_temporaries(const std::wstring& target, std::int64_t min_age_seconds);

}  // namespace splitrun
