#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/files/file_io.hpp"
#include "platform/files/file_reading.hpp"
#include "platform/files/file_replacement.hpp"
#include "platform/files/long_path.hpp"
#include "platform/files/windows_file_calls.hpp"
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

static_assert(windows_codes::invalid_function == ERROR_INVALID_FUNCTION &&
              windows_codes::access_denied == ERROR_ACCESS_DENIED &&
              windows_codes::write_fault == ERROR_WRITE_FAULT &&
              windows_codes::not_supported == ERROR_NOT_SUPPORTED &&
              windows_codes::file_exists == ERROR_FILE_EXISTS &&
              windows_codes::invalid_parameter == ERROR_INVALID_PARAMETER &&
              windows_codes::invalid_name == ERROR_INVALID_NAME &&
              windows_codes::already_exists == ERROR_ALREADY_EXISTS &&
              windows_codes::read_only_attribute == FILE_ATTRIBUTE_READONLY);

DWORD failed_call() noexcept {
    return GetLastError();
}

// Each call as the interface names it, and nothing more: the logic above it
// is the Windows layer's (windows_replacement.cpp).
class win32_file_calls final : public windows_file_calls {
public:
    std::wstring system_name(const std::wstring& path) override { return system_path(path); }

    std::uint32_t create_new(const std::wstring& name, handle& file) override {
        const HANDLE created = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created == INVALID_HANDLE_VALUE) return failed_call();
        file = created;
        return 0;
    }
    std::uint32_t write(handle file, const char* bytes, std::uint32_t count,
                        std::uint32_t& written) override {
        DWORD done = 0;
        if (!WriteFile(file, bytes, count, &done, nullptr)) return failed_call();
        written = done;
        return 0;
    }
    std::uint32_t flush(handle file) override { return FlushFileBuffers(file) ? 0 : failed_call(); }
    std::uint32_t rename(handle file, const std::wstring& target_name, std::uint32_t flags,
                         bool extended) override {
        const std::size_t name_bytes = target_name.size() * sizeof(wchar_t);
        const std::size_t size = offsetof(rename_info, file_name) + name_bytes + sizeof(wchar_t);
        if (name_bytes > MAXDWORD || size > MAXDWORD) return ERROR_FILENAME_EXCED_RANGE;
        // Storage aligned for the structure, its name following it.
        const auto storage = std::make_unique<std::max_align_t[]>(size / sizeof(std::max_align_t) + 1);
        auto* info = reinterpret_cast<rename_info*>(storage.get());
        info->flags = flags;
        info->root_directory = nullptr;
        info->file_name_length = static_cast<DWORD>(name_bytes);
        wchar_t* name = info->file_name;
        target_name.copy(name, target_name.size());
        name[target_name.size()] = L'\0';
        const auto information_class = extended ? file_rename_info_ex : FileRenameInfo;
        return SetFileInformationByHandle(file, information_class, info, static_cast<DWORD>(size))
                   ? 0
                   : failed_call();
    }
    std::uint32_t delete_on_close(handle file) override {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)
                   ? 0
                   : failed_call();
    }
    void close(handle file) noexcept override { CloseHandle(file); }
    std::uint32_t attributes(const std::wstring& name, std::uint32_t& attributes) override {
        const DWORD found = GetFileAttributesW(name.c_str());
        if (found == INVALID_FILE_ATTRIBUTES) return failed_call();
        attributes = found;
        return 0;
    }
    std::uint32_t set_attributes(const std::wstring& name, std::uint32_t attributes) override {
        return SetFileAttributesW(name.c_str(), attributes) ? 0 : failed_call();
    }
    std::uint32_t delete_file(const std::wstring& name) override {
        return DeleteFileW(name.c_str()) ? 0 : failed_call();
    }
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

windows_file_calls& system_windows_file_calls() noexcept {
    static win32_file_calls calls;
    return calls;
}

const replacement_files& platform_replacement_files() noexcept {
    static const windows_replacement_files files(system_windows_file_calls());
    return files;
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

bool is_missing_folder(const file_error& error) noexcept {
    return error.code == ERROR_PATH_NOT_FOUND;
}

namespace {

// How much of a prefixed path is its root: "\\?\C:" or "\\?\UNC\server\share".
std::size_t root_length(const std::wstring& path) {
    constexpr std::wstring_view share_prefix = L"\\\\?\\UNC\\";
    if (path.compare(0, share_prefix.size(), share_prefix) != 0) return std::min<std::size_t>(path.size(), 6);
    const auto server_end = path.find(L'\\', share_prefix.size());
    if (server_end == std::wstring::npos) return path.size();
    const auto share_end = path.find(L'\\', server_end + 1);
    return share_end == std::wstring::npos ? path.size() : share_end;
}

// The folder above `folder`, or empty at its root, which no call can make.
std::wstring parent_folder(const std::wstring& folder) {
    const auto slash = folder.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash <= root_length(folder)) return {};
    return folder.substr(0, slash);
}

// `named` is the caller's name of the deepest folder, which a failure names.
std::optional<file_error> make_folder_chain(const std::wstring& system_folder, const std::wstring& named) {
    if (CreateDirectoryW(system_folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        return std::nullopt;
    const DWORD code = GetLastError();
    const std::wstring parent = parent_folder(system_folder);
    if (code != ERROR_PATH_NOT_FOUND || parent.empty()) return system_file_error(named, code);
    if (auto failure = make_folder_chain(parent, named)) return failure;
    if (CreateDirectoryW(system_folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        return std::nullopt;
    return last_file_error(named);
}

}  // namespace

std::optional<file_error> make_folders(const std::wstring& folder) {
    const std::wstring name = system_path(folder);
    if (name.empty()) return system_file_error(folder, ERROR_INVALID_NAME);
    return make_folder_chain(name, folder);
}

}  // namespace splitrun
