#include <windows.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/files/file_io.hpp"
#include "platform/files/file_reading.hpp"
#include "platform/files/file_replacement.hpp"
#include "platform/files/long_path.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/unique_handle.hpp"

namespace splitrun {

namespace {

constexpr DWORD max_chunk = 0x40000000;

std::uint64_t as_ticks(const FILETIME& time) noexcept {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::wstring current_folder() {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
        if (length == 0) return {};
        if (length < folder.size()) {
            folder.resize(length);
            return folder;
        }
        folder.resize(length);  // the size it needs, terminator included
    }
}

// The name every call below is given: absolute and prefixed, so that no
// call is bound by MAX_PATH. Empty when the path cannot be made absolute.
std::wstring system_path(const std::wstring& path) {
    return extended_length_path(path, current_folder());
}

bool is_missing(DWORD code) noexcept {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// FILE_RENAME_INFO as both rename classes read it: FileRenameInfo takes the
// low byte of the first word as ReplaceIfExists, FileRenameInfoEx the whole
// word as flags.
struct rename_info {
    DWORD flags;
    HANDLE root_directory;
    DWORD file_name_length;
    WCHAR file_name[1];
};
static_assert(offsetof(rename_info, root_directory) == offsetof(FILE_RENAME_INFO, RootDirectory) &&
                  offsetof(rename_info, file_name) == offsetof(FILE_RENAME_INFO, FileName),
              "the rename information's layout");

constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // Windows 10 1607
constexpr DWORD rename_replace_if_exists = 0x1;
constexpr DWORD rename_posix_semantics = 0x2;    // open handles on the target do not stop it
constexpr DWORD rename_ignore_read_only = 0x40;  // Windows 10 1809

// The ways of replacing a file, newest first. With POSIX semantics a target
// that others hold open (shared for deletion, as scanners and indexers hold
// files) is replaced at once; the classic rename is refused while any handle
// is open on it.
enum class rename_way { posix_ignoring_read_only, posix, classic };
constexpr rename_way rename_ways[] = {rename_way::posix_ignoring_read_only, rename_way::posix,
                                      rename_way::classic};

// Gives the open file the name `target` (in the prefixed form, which the call
// takes at any length), replacing a file of that name, in one way: 0, or the
// system's reason.
DWORD rename_open_file(HANDLE file, const std::wstring& target, rename_way way) {
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    const std::size_t size = offsetof(rename_info, file_name) + name_bytes + sizeof(wchar_t);
    if (name_bytes > MAXDWORD || size > MAXDWORD) return ERROR_FILENAME_EXCED_RANGE;
    // Storage aligned for the structure, its name following it.
    const auto storage = std::make_unique<std::max_align_t[]>(size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<rename_info*>(storage.get());
    info->flags = rename_replace_if_exists;
    if (way != rename_way::classic) info->flags |= rename_posix_semantics;
    if (way == rename_way::posix_ignoring_read_only) info->flags |= rename_ignore_read_only;
    info->root_directory = nullptr;
    info->file_name_length = static_cast<DWORD>(name_bytes);
    wchar_t* name = info->file_name;
    target.copy(name, target.size());
    name[target.size()] = L'\0';
    const auto information_class = way == rename_way::classic ? FileRenameInfo : file_rename_info_ex;
    return SetFileInformationByHandle(file, information_class, info, static_cast<DWORD>(size))
               ? 0
               : GetLastError();
}

// The answer of a system, or a file system, that does not offer a way:
// Windows before 10 1607 and Wine (invalid parameter), before 1809 for the
// read-only flag, and file systems without POSIX renames (FAT, many shares).
bool is_way_not_offered(DWORD code) noexcept {
    return code == ERROR_INVALID_PARAMETER || code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED;
}

// Only the newest way ignores a read-only target; with the others the
// attribute of the file being replaced goes first. It is put back when the
// rename still fails. ERROR_ACCESS_DENIED when the target is not read-only.
DWORD rename_over_read_only(HANDLE file, const std::wstring& target, rename_way way) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        !SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
        return ERROR_ACCESS_DENIED;
    const DWORD error = rename_open_file(file, target, way);
    if (error != 0) SetFileAttributesW(target.c_str(), attributes);
    return error;
}

// The newest way the system offers: 0, or its reason (the classic way's when
// none is offered).
DWORD rename_replacing(HANDLE file, const std::wstring& target) {
    DWORD error = ERROR_NOT_SUPPORTED;
    for (const rename_way way : rename_ways) {
        error = rename_open_file(file, target, way);
        if (is_way_not_offered(error) && way != rename_way::classic) continue;
        if (error == ERROR_ACCESS_DENIED && way != rename_way::posix_ignoring_read_only)
            return rename_over_read_only(file, target, way);
        break;
    }
    return error;
}

// Open for writing and for its rename, and shared with nobody: no sweep can
// delete it while it is open.
class windows_temporary final : public replacement_temporary {
public:
    explicit windows_temporary(std::wstring path) : path_(std::move(path)), name_(system_path(path_)) {}
    ~windows_temporary() override {
        if (!file_ || renamed_) return;
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        const bool deleted = SetFileInformationByHandle(file_.get(), FileDispositionInfo, &disposition,
                                                        sizeof disposition) != 0;
        file_.reset();
        if (!deleted) DeleteFileW(name_.c_str());
    }

    // 0 once created, else the reason.
    DWORD create() noexcept {
        if (name_.empty()) return ERROR_INVALID_NAME;
        file_.reset(CreateFileW(name_.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        return file_ ? 0 : GetLastError();
    }

    const std::wstring& path() const noexcept override { return path_; }

    std::optional<file_error> flush() override {
        if (const auto& failure = drain()) return failure;
        if (!FlushFileBuffers(file_.get())) return last_file_error(path_);
        return std::nullopt;
    }

    std::optional<file_error> rename_onto(const std::wstring& target) override {
        const std::wstring target_name = system_path(target);
        if (target_name.empty()) return system_file_error(target, ERROR_INVALID_NAME);
        if (const DWORD error = rename_replacing(file_.get(), target_name); error != 0)
            return system_file_error(target, error);
        renamed_ = true;
        return std::nullopt;
    }

private:
    std::optional<file_error> write_out(std::string_view bytes) override {
        while (!bytes.empty()) {
            const DWORD chunk = bytes.size() > max_chunk ? max_chunk : static_cast<DWORD>(bytes.size());
            DWORD written = 0;
            if (!WriteFile(file_.get(), bytes.data(), chunk, &written, nullptr))
                return last_file_error(path_);
            if (written == 0) return system_file_error(path_, ERROR_WRITE_FAULT);
            bytes.remove_prefix(written);
        }
        return std::nullopt;
    }

    std::wstring path_;
    std::wstring name_;  // in the prefixed form
    unique_file file_;
    bool renamed_ = false;
};

}  // namespace

std::wstring join_path(const std::wstring& folder, std::wstring_view file_name) {
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    path += file_name;
    return path;
}

std::optional<file_stamp> stamp_of(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    const std::wstring name = system_path(path);
    if (name.empty() || !GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &attributes) ||
        (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::nullopt;
    const std::uint64_t size =
        (static_cast<std::uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    const std::uint64_t written =
        (static_cast<std::uint64_t>(attributes.ftLastWriteTime.dwHighDateTime) << 32) |
        attributes.ftLastWriteTime.dwLowDateTime;
    return file_stamp{size, static_cast<std::int64_t>(written)};
}

namespace {

class windows_file_for_reading final : public file_for_reading {
public:
    windows_file_for_reading(unique_file file, std::wstring path) noexcept
        : file_(std::move(file)), path_(std::move(path)) {}

    std::optional<std::uint64_t> size(file_error& error) override {
        LARGE_INTEGER size{};
        if (GetFileSizeEx(file_.get(), &size) && size.QuadPart >= 0)
            return static_cast<std::uint64_t>(size.QuadPart);
        error = last_file_error(path_);
        return std::nullopt;
    }
    std::optional<std::size_t> read_some(char* into, std::size_t count, file_error& error) override {
        const DWORD chunk = count > max_chunk ? max_chunk : static_cast<DWORD>(count);
        DWORD read = 0;
        if (ReadFile(file_.get(), into, chunk, &read, nullptr)) return read;
        error = last_file_error(path_);
        return std::nullopt;
    }

private:
    unique_file file_;
    std::wstring path_;
};

}  // namespace

opened_for_reading open_for_reading(const std::wstring& path) {
    opened_for_reading opened;
    const std::wstring name = system_path(path);
    if (name.empty()) {
        opened.error = system_file_error(path, ERROR_INVALID_NAME);
        return opened;
    }
    unique_file file(CreateFileW(name.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        opened.error = last_file_error(path);
        opened.missing = is_missing(opened.error.code);
        return opened;
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        opened.error = {path, ERROR_BAD_FILE_TYPE, not_a_disk_file};
        opened.missing = true;
        return opened;
    }
    opened.file = std::make_unique<windows_file_for_reading>(std::move(file), path);
    return opened;
}

std::unique_ptr<replacement_temporary> create_temporary(const std::wstring& target,
                                                        const temporary_namer& namer, file_error& error) {
    constexpr unsigned attempts = 16;
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        auto temporary = std::make_unique<windows_temporary>(namer(target, attempt));
        const DWORD code = temporary->create();
        if (code == 0) return temporary;
        error = system_file_error(temporary->path(), code);
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
    }
    return nullptr;
}

unsigned remove_stale_temporaries(const std::wstring& target, std::int64_t min_age_seconds) {
    const std::wstring system_target = system_path(target);
    const auto slash = system_target.find_last_of(L'\\');
    if (slash == std::wstring::npos) return 0;
    const std::wstring folder = system_target.substr(0, slash + 1);
    const std::wstring target_name = system_target.substr(slash + 1);
    const std::wstring pattern = folder + target_name + L".*.tmp";

    WIN32_FIND_DATAW found{};
    const unique_find search(
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    if (!search) return 0;
    FILETIME now_time{};
    GetSystemTimeAsFileTime(&now_time);
    const std::uint64_t now = as_ticks(now_time);
    const std::uint64_t min_age = static_cast<std::uint64_t>(min_age_seconds > 0 ? min_age_seconds : 0) *
                                  static_cast<std::uint64_t>(ticks_per_second);
    unsigned removed = 0;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        if (!is_temporary_of(found.cFileName, target_name)) continue;
        const std::uint64_t written = as_ticks(found.ftLastWriteTime);
        if (written > now || now - written < min_age) continue;  // in flight, or clock moved back
        // A write still holds its temporary open unshared, so this fails for it.
        if (DeleteFileW((folder + found.cFileName).c_str())) ++removed;
    } while (FindNextFileW(search.get(), &found));
    return removed;
}

}  // namespace splitrun
