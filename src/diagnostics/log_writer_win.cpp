#include <share.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "diagnostics/log.hpp"
#include "diagnostics/log_line.hpp"
#include "diagnostics/log_path.hpp"
#include "diagnostics/log_writer.hpp"
#include "diagnostics/trace_settings.hpp"

namespace splitrun::diagnostics {

namespace {

calendar_time to_calendar(const SYSTEMTIME& time) noexcept {
    return {time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
}

// Folder creation results are ignored on purpose: an existing folder is the normal case, and only the
// opening of the file decides whether there is a log.
void create_folder(const log_path& folder, bool not_indexed) noexcept {
    if (!folder.ok()) return;
    ::CreateDirectoryA(folder.c_str(), nullptr);
    if (not_indexed) ::SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
}

bool expand_into(log_path& path, std::string_view pattern) noexcept {
    path.assign({});
    const DWORD needed = ::ExpandEnvironmentStringsA(pattern.data(), path.data(), log_path_capacity);
    if (needed == 0 || needed > log_path_capacity) {
        path.fail();
        return false;
    }
    path.adopt_written();
    return true;
}

bool executable_path(log_path& path) noexcept {
    path.assign({});
    const DWORD length = ::GetModuleFileNameA(nullptr, path.data(), log_path_capacity);
    if (length == 0 || length >= log_path_capacity) {
        path.fail();
        return false;
    }
    path.adopt_written();
    return true;
}

void build_log_root(log_path& root, trace_file_location where, const log_path& executable) noexcept {
    if (where == trace_file_location::drive_root) {
        // An undefined variable is left in the text unexpanded.
        if (expand_into(root, log_root_from_program_data) &&
            std::strstr(root.c_str(), "%programdata%") != nullptr)
            expand_into(root, log_root_from_all_users);
        return;
    }
    // The drive letter, the colon and the backslash of the executable's path.
    if (!root.assign(executable.view()) || root.size() < 3) {
        root.fail();
        return;
    }
    root.truncate(3);
    root.append("ProgramData");
    create_folder(root, false);
    root.append("\\QVLogging");
}

bool process_creation_utc(calendar_time& creation) noexcept {
    FILETIME created{}, exited{}, kernel{}, user{};
    SYSTEMTIME fields{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user) ||
        !::FileTimeToSystemTime(&created, &fields))
        return false;
    creation = to_calendar(fields);
    return true;
}

// Builds the folders on the way and returns the full file path, failed when any piece did not fit.
void build_log_file_path(log_path& file_path, trace_file_location where) noexcept {
    log_path executable;
    log_path folder;
    if (!executable_path(executable)) {
        file_path.fail();
        return;
    }
    build_log_root(folder, where, executable);
    create_folder(folder, false);
    folder.append(log_area_folder);
    create_folder(folder, true);
    folder.append(file_name_of(executable.view()));
    create_folder(folder, true);
    calendar_time creation;
    if (!folder.ok() || !process_creation_utc(creation) ||
        !format_run_folder(file_path, folder, creation, ::GetCurrentProcessId())) {
        file_path.fail();
        return;
    }
    create_folder(file_path, true);
    file_path.append(log_file_name);
}

class log_file {
public:
    constexpr log_file() noexcept = default;
    ~log_file();
    log_file(const log_file&) = delete;
    log_file& operator=(const log_file&) = delete;

    void open() noexcept;
    void write_banner(log_banner_kind kind) noexcept;
    void write_line(const char* line, std::size_t length) noexcept;

private:
    void write_and_flush(std::FILE* stream, const char* line, std::size_t length) noexcept;

    std::atomic<std::FILE*> stream_{nullptr};
    std::atomic<std::int32_t> open_attempts_{0};
    std::atomic<std::int32_t> flush_guard_{0};
};

// Constant-initialised, so a unit that logs during its own static initialisation, before this unit's
// turn, still finds a valid (closed) log file.
constinit log_file the_log_file;

log_file::~log_file() {
    // A unit that still logs during static destruction must not reopen the file without a footer.
    open_attempts_.store(1);
    std::FILE* stream = stream_.load();
    if (stream == nullptr) return;
    write_banner(log_banner_kind::footer);
    stream_.store(nullptr);
    std::fclose(stream);
}

void log_file::open() noexcept {
    if (stream_.load() != nullptr) return;
    const trace_file_location where = get_trace_settings().trace_file_location;
    if (where != trace_file_location::drive_root && where != trace_file_location::executable_folder) return;
    log_path file_path;
    build_log_file_path(file_path, where);
    if (!file_path.ok()) return;
    // Text mode ("a"): every newline written becomes CR LF; others may read the file but not write it.
    std::FILE* stream = ::_fsopen(file_path.c_str(), "a", _SH_DENYWR);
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
    scramble_log_text(banner);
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

// Opening at load makes the folders and the header exist before the host calls into the library.
struct open_at_load {
    open_at_load() noexcept {
        if ((get_trace_settings().trace_level & trace_to_file) != 0) open_log_file();
    }
};
const open_at_load load_time_open;

}  // namespace

void open_log_file() noexcept {
    the_log_file.open();
}

void write_log_banner(log_banner_kind kind) noexcept {
    the_log_file.write_banner(kind);
}

namespace {

const log_scrambler& the_scrambler() noexcept {
    static const log_scrambler scrambler(get_trace_settings().log_key);
    return scrambler;
}

}  // namespace

std::size_t scramble_log_text(char* text) noexcept {
    return the_scrambler().scramble(text);
}

void write_log_line(std::string_view tag, std::string_view text) noexcept {
    log_prefix_buffer prefix;
    const std::size_t prefix_length = format_log_prefix(prefix, ::GetTickCount(), ::GetCurrentThreadId());
    log_line_buffer line;
    const std::size_t length = compose_log_line(line, std::string_view(prefix, prefix_length), tag, text);
    const std::int32_t level = get_trace_settings().trace_level;
    const log_scrambler& scrambler = the_scrambler();
    if (scrambler.enabled()) scrambler.apply(line, length);
    // A scrambled line may hold zero bytes: the debugger sees it up to the first one, the file gets it whole.
    if ((level & trace_to_debugger) != 0) ::OutputDebugStringA(line);
    if ((level & trace_to_file) != 0) the_log_file.write_line(line, length);
}

}  // namespace splitrun::diagnostics
