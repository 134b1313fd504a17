#pragma once
// Whole-file reads and crash-safe whole-file writes of the library's files.
// Every failure names the file and carries the system's reason.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/file_error.hpp"

namespace splitrun {

// The folder and a file name joined with the platform's separator (none added
// when the folder already ends in one).
std::wstring join_path(const std::wstring& folder, std::wstring_view file_name);

// What tells one version of a file from the next without reading it: its size
// and its last-write time (in the platform's own units, only compared).
struct file_stamp {
    std::uint64_t size = 0;
    std::int64_t last_write = 0;
    friend bool operator==(const file_stamp&, const file_stamp&) = default;
};

// The file's stamp, or nothing when there is no file at `path` (or it cannot
// be looked at: a caller then treats it as absent until it can be).
[[nodiscard]] std::optional<file_stamp> stamp_of(const std::wstring& path);

enum class read_status {
    read,
    not_found,    // neither the file nor its folder exists: nothing is stored there
    open_failed,  // it may exist but could not be opened (locked, denied, network gone)
    too_large,
    read_failed,
};

struct file_contents {
    read_status result = read_status::open_failed;
    std::uint64_t size = 0;  // the file's size when it could be opened
    std::string bytes;       // the whole file, when read
    file_error error;        // why not, for not_found, open_failed and read_failed
};

// The file's bytes in one buffer of their own size, read only when the file
// holds at most `max_bytes`: a larger one is reported with its size and not
// read. Only a missing file or folder is `not_found`; any other failure to
// open may hide a file that exists. Throws std::bad_alloc when the buffer
// cannot be had.
[[nodiscard]] file_contents read_whole_file(const std::wstring& path, std::uint64_t max_bytes);

// Where a document is written piece by piece. Pieces are gathered into large
// writes; after a failed write the rest is ignored and the replacement fails.
class content_sink {
public:
    content_sink(const content_sink&) = delete;
    content_sink& operator=(const content_sink&) = delete;

    void append(std::string_view piece);
    bool failed() const noexcept { return failure_.has_value(); }

protected:
    content_sink();
    virtual ~content_sink();
    // Writes all of `bytes` to the file, or returns the system's failure.
    virtual std::optional<file_error> write_out(std::string_view bytes) = 0;
    // Writes what is gathered; the failure, if any, so far.
    const std::optional<file_error>& drain();

private:
    std::unique_ptr<char[]> buffer_;
    std::size_t filled_ = 0;
    std::optional<file_error> failure_;
};

// Produces the document into the sink; false abandons the replacement.
using content_writer = std::function<bool(content_sink& sink)>;

enum class write_result { written, open_failed, write_failed, abandoned };

struct write_outcome {
    write_result result = write_result::open_failed;
    file_error error;              // the failure, for open_failed and write_failed
    unsigned stale_removed = 0;    // temporaries of interrupted writes removed first
    unsigned rename_attempts = 0;  // more than one: the target was held for a moment
};

// Names the temporary file of one write; called again with the next attempt's
// number when the name is taken.
using temporary_namer = std::function<std::wstring(const std::wstring& target, unsigned attempt)>;

// "<target>.<16 hex digits>.tmp", the digits unique per process, call and attempt.
std::wstring default_temporary_name(const std::wstring& target, unsigned attempt);

class replacement_files;

struct replace_options {
    temporary_namer name_temporary = default_temporary_name;
    // The file layer that makes, flushes and renames the temporary; null: this
    // platform's over the system's calls (file_replacement.hpp).
    const replacement_files* files = nullptr;
    // When set, the first replacement of a target in this process first removes
    // that target's temporaries at least this many seconds old (see
    // remove_stale_temporaries): readers never list the folder, and the leftovers
    // of a crash wait harmlessly for the next write.
    std::optional<std::int64_t> sweep_older_than_seconds;
    // Called with the temporary's name once it is complete and flushed, just
    // before it takes the target's place: a test widens that moment with it.
    std::function<void(const std::wstring& temporary)> before_rename;
};

// Writes the document to a new file beside the target, flushes it to disk and
// then, without closing it first, gives it the target's name in one step, so
// that the target holds either the old or the new document, never a part of
// one, and no sweep can remove the new one on the way. A temporary name that is
// taken (a file left by an interrupted write, or another process's) is retried
// with another. A rename that another program's hold on the target refuses
// (is_momentary) is tried again over about a second. Unless written, the
// target is untouched and the temporary removed; an exception of the writer
// leaves the same way and goes on.
[[nodiscard]] write_outcome replace_file_contents(const std::wstring& path, const content_writer& write,
                                                  const replace_options& options = {});
// The same for a document held whole.
[[nodiscard]] write_outcome replace_file_contents(const std::wstring& path, std::string_view content,
                                                  const replace_options& options = {});

// Temporaries this library's writes of `target` leave behind when they are
// interrupted: "<target>.<16 hex digits>.tmp", and the "<target>.<pid>.<n>.tmp"
// of earlier versions. Nothing else matches.
bool is_temporary_of(std::wstring_view file_name, std::wstring_view target_name) noexcept;

// Removes the temporaries of `target` (in its folder, of the shapes above)
// that were last written at least `min_age_seconds` ago and that no write
// holds open, so a write in flight elsewhere keeps its file. Returns how many
// were removed.
unsigned remove_stale_temporaries(const std::wstring& target, std::int64_t min_age_seconds);

// Whether a failure to create or open a file means that its folder does not exist.
bool is_missing_folder(const file_error& error) noexcept;

// Makes `folder` and every missing level above it, with the permissions a new
// folder of the user's gets by default (the parent's inherited access on
// Windows, the umask elsewhere). Nothing when it exists already or was made;
// otherwise the first level that could not be made and why. A level made by
// another process meanwhile counts as made.
[[nodiscard]] std::optional<file_error> make_folders(const std::wstring& folder);

}  // namespace splitrun
