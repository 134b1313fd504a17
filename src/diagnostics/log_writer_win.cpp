#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "diagnostics/log.hpp"
#include "diagnostics/log_banner.hpp"
#include "diagnostics/log_folder.hpp"
#include "diagnostics/log_hooks.hpp"
#include "diagnostics/log_line.hpp"
#include "diagnostics/log_writer.hpp"
#include "diagnostics/trace_settings.hpp"

namespace splitrun::diagnostics {

constinit std::int32_t trace_level_word = trace_level_unread;

namespace {

constexpr char read_trace_tag[] = "[SPLITRUN] :: read_trace_file() - ";

calendar_time to_calendar(const SYSTEMTIME& time) noexcept {
    return {time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
}

const log_scrambler& the_scrambler() noexcept {
    static const log_scrambler scrambler(get_trace_settings().log_key);
    return scrambler;
}

class log_file {
public:
    constexpr log_file() noexcept = default;
    ~log_file();
    log_file(const log_file&) = delete;
    log_file& operator=(const log_file&) = delete;

    void open() noexcept;
    void write_line(const char* line, std::size_t length) noexcept;

private:
    void write_banner(log_banner_kind kind) noexcept;
    void write_and_flush(std::FILE* stream, const char* line, std::size_t length) noexcept;

    std::atomic<std::FILE*> stream_{nullptr};
    std::atomic<std::int32_t> open_attempts_{0};
    std::atomic<std::int32_t> flush_guard_{0};
    std::atomic<bool> closed_{false};
};

// Constant-initialised, so a unit that logs during its own static initialisation, before this unit's
// turn, still finds a valid (closed) log file.
constinit log_file the_log_file;

// The library stays loaded until the process ends, so this runs at exit: the footer closes the log.
log_file::~log_file() {
    // A unit that still logs during static destruction must not reopen the file without a footer, nor may
    // a first use that comes that late.
    closed_.store(true);
    open_attempts_.store(1);
    std::FILE* stream = stream_.load();
    if (stream == nullptr) return;
    write_banner(log_banner_kind::footer);
    stream_.store(nullptr);
    std::fclose(stream);
}

void log_file::open() noexcept {
    if (stream_.load() != nullptr || closed_.load()) return;
    const trace_file_location where = get_trace_settings().trace_file_location;
    if (where != trace_file_location::drive_root && where != trace_file_location::executable_folder) return;
    std::FILE* stream = create_log_file(where);
    if (stream == nullptr) return;
    stream_.store(stream);
    write_banner(log_banner_kind::header);
}

void log_file::write_banner(log_banner_kind kind) noexcept {
    std::FILE* stream = stream_.load();
    if (stream == nullptr) return;
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    const std::uint32_t tick = ::GetTickCount();
    std::string version;
    if (kind == log_banner_kind::header) {
        try {
            version = module_version_string();
        } catch (...) {
            version.clear();  // no memory for the version text: the header's version line stays empty
        }
    }
    log_banner_buffer banner;
    const std::size_t length = format_log_banner(banner, kind, to_calendar(now), tick, version.c_str());
    the_scrambler().scramble(banner);
    std::fwrite(banner, 1, length, stream);
}

void log_file::write_line(const char* line, std::size_t length) noexcept {
    std::FILE* stream = stream_.load();
    if (stream == nullptr) {
        // Only the caller that raises the counter from 0 makes the one deferred attempt; the others drop
        // their file output rather than wait.
        if (open_attempts_.load() != 0 || open_attempts_.fetch_add(1) != 0) return;
        open();
        stream = stream_.load();
        if (stream == nullptr) return;
    }
    write_and_flush(stream, line, length);
}

void log_file::write_and_flush(std::FILE* stream, const char* line, std::size_t length) noexcept {
    std::fwrite(line, 1, length, stream);
    // A writer that finds another one between its increment and its reset leaves the flush to it.
    if (flush_guard_.fetch_add(1) == 0) {
        flush_guard_.exchange(0);
        std::fflush(stream);
    }
}

void write_line(const trace_settings& settings, std::string_view tag, std::string_view text,
                log_severity severity = log_severity::info) noexcept {
    if (settings.trace_level == 0 && !log_hooks_attached()) return;
    log_prefix_buffer prefix;
    const std::size_t prefix_length = format_log_prefix(prefix, ::GetTickCount(), ::GetCurrentThreadId());
    log_line_buffer line;
    const std::size_t length = compose_log_line(line, std::string_view(prefix, prefix_length), tag, text);
    // The host's hooks get the line plain and without its newline: the
    // scrambling keeps a file on disk from being read, not the host's own log.
    offer_to_log_hooks(std::string_view(line, length - 1), severity);
    if (settings.trace_level == 0) return;
    const log_scrambler& scrambler = the_scrambler();
    if (scrambler.enabled()) scrambler.apply(line, length);
    // A scrambled line may hold zero bytes: the debugger sees it up to the first one, the file gets it whole.
    if ((settings.trace_level & trace_to_debugger) != 0) ::OutputDebugStringA(line);
    if ((settings.trace_level & trace_to_file) != 0) the_log_file.write_line(line, length);
}

// The first use of the log: the trace file is read and, when it asks for one, the log file opened. The
// level is published last: a line of another thread meanwhile waits here for the file to be open instead
// of making the deferred attempt at the same time.
const trace_settings& start() noexcept {
    const trace_settings& settings = get_trace_settings();
    if ((settings.trace_level & trace_to_file) != 0) the_log_file.open();
    static_assert(trace_file_read_limit == 4096, "the log line below names the limit");
    if (settings.cut_at_read_limit)
        write_line(settings, read_trace_tag,
                   "dbg_trace.ini is larger than 4096 bytes: only its first 4096 bytes were read");
    // Hooks open only once a provider exists, after this has run; the bit is
    // kept all the same.
    std::atomic_ref<std::int32_t> word(trace_level_word);
    word.store(settings.trace_level | (log_hooks_attached() ? log_hook_gate_bit : 0),
               std::memory_order_relaxed);
    return settings;
}

const trace_settings& started_settings() noexcept {
    static const trace_settings& settings = start();
    return settings;
}

}  // namespace

void start_tracing() noexcept {
    started_settings();
}

void write_log_line(std::string_view tag, std::string_view text, log_severity severity) noexcept {
    write_line(started_settings(), tag, text, severity);
}

}  // namespace splitrun::diagnostics
