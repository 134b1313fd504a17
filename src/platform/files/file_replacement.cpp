// What a replacement does the same way on every platform: gathering the
// pieces of the document, the order of its steps, and the one sweep per target.
#include "platform/files/file_replacement.hpp"

#include <chrono>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "platform/files/file_reading.hpp"

namespace splitrun {

namespace {

// Large enough that a document written in small pieces costs few system
// calls, small enough not to matter beside the document.
constexpr std::size_t gathered_bytes = 64 * 1024;

}  // namespace

content_sink::content_sink() : buffer_(new char[gathered_bytes]) {}

content_sink::~content_sink() = default;

void content_sink::append(std::string_view piece) {
    if (failure_) return;
    if (filled_ + piece.size() <= gathered_bytes) {
        std::memcpy(buffer_.get() + filled_, piece.data(), piece.size());
        filled_ += piece.size();
        return;
    }
    if (drain()) return;
    if (piece.size() < gathered_bytes) {
        std::memcpy(buffer_.get(), piece.data(), piece.size());
        filled_ = piece.size();
        return;
    }
    failure_ = write_out(piece);  // a large piece goes out as it is, uncopied
}

const std::optional<file_error>& content_sink::drain() {
    if (!failure_ && filled_ > 0) failure_ = write_out({buffer_.get(), filled_});
    filled_ = 0;
    return failure_;
}

namespace {

// A scanner or an indexer holds a file for some milliseconds, a backup or a
// sync tool for longer: the pauses between renames grow, about a second in all.
constexpr std::chrono::milliseconds rename_pauses[] = {
    std::chrono::milliseconds(10), std::chrono::milliseconds(20),  std::chrono::milliseconds(40),
    std::chrono::milliseconds(80), std::chrono::milliseconds(150), std::chrono::milliseconds(300),
    std::chrono::milliseconds(400)};

// Renames the temporary onto the target, again after each pause while the
// failure is momentary; counts the attempts.
std::optional<file_error> rename_with_retries(replacement_temporary& temporary, const std::wstring& target,
                                              unsigned& attempts) {
    for (std::size_t pause = 0;; ++pause) {
        ++attempts;
        std::optional<file_error> failure = temporary.rename_onto(target);
        if (!failure || !is_momentary(*failure) || pause == std::size(rename_pauses)) return failure;
        std::this_thread::sleep_for(rename_pauses[pause]);
    }
}

// The sweep the options ask for, at the first replacement of `target` in this
// process only; how many temporaries it removed.
unsigned sweep_before_first_replacement(const std::wstring& target, const replace_options& options) {
    if (!options.sweep_older_than_seconds) return 0;
    static std::mutex mutex;
    static std::unordered_set<std::wstring> swept;
    {
        std::lock_guard lock(mutex);
        if (!swept.insert(target).second) return 0;
    }
    return remove_stale_temporaries(target, *options.sweep_older_than_seconds);
}

}  // namespace

write_outcome replace_file_contents(const std::wstring& path, const content_writer& write,
                                    const replace_options& options) {
    write_outcome outcome;
    outcome.stale_removed = sweep_before_first_replacement(path, options);
    const replacement_files& files = options.files != nullptr ? *options.files : platform_replacement_files();
    const auto temporary = files.create_temporary(path, options.name_temporary, outcome.error);
    if (!temporary) return outcome;

    outcome.result = write_result::write_failed;
    if (!write(*temporary)) {
        outcome.result = write_result::abandoned;
        return outcome;
    }
    if (auto failure = temporary->flush()) {
        outcome.error = std::move(*failure);
        return outcome;
    }
    if (options.before_rename) options.before_rename(temporary->path());
    // Never closed before it has its final name: a sweep cannot take it first.
    if (auto failure = rename_with_retries(*temporary, path, outcome.rename_attempts)) {
        outcome.error = std::move(*failure);
        return outcome;
    }
    outcome.result = write_result::written;
    return outcome;
}

write_outcome replace_file_contents(const std::wstring& path, std::string_view content,
                                    const replace_options& options) {
    return replace_file_contents(
        path,
        [content](content_sink& sink) {
            sink.append(content);
            return true;
        },
        options);
}

file_contents read_whole_file(const std::wstring& path, std::uint64_t max_bytes) {
    file_contents contents;
    opened_for_reading opened = open_for_reading(path);
    if (!opened.file) {
        contents.error = std::move(opened.error);
        contents.result = opened.missing ? read_status::not_found : read_status::open_failed;
        return contents;
    }
    const std::optional<std::uint64_t> size = opened.file->size(contents.error);
    if (!size) {
        contents.result = read_status::read_failed;
        return contents;
    }
    contents.size = *size;
    if (contents.size > max_bytes) {
        contents.result = read_status::too_large;
        return contents;
    }
    contents.bytes.resize(static_cast<std::size_t>(contents.size));
    std::size_t filled = 0;
    // A file that shrinks meanwhile ends early; one that grows is read up to
    // the size it had, which is what the limit was checked against.
    while (filled < contents.bytes.size()) {
        const std::optional<std::size_t> read = opened.file->read_some(
            contents.bytes.data() + filled, contents.bytes.size() - filled, contents.error);
        if (!read) {
            contents.bytes.clear();
            contents.result = read_status::read_failed;
            return contents;
        }
        if (*read == 0) break;
        filled += *read;
    }
    contents.bytes.resize(filled);
    contents.result = read_status::read;
    return contents;
}

}  // namespace splitrun
