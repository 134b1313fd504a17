#include <windows.h>

#include <string>

#include "platform/clock.hpp"
#include "platform/file_io.hpp"

namespace splitrun {

namespace {

struct handle_closer {
    HANDLE handle;
    ~handle_closer() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

struct find_closer {
    HANDLE handle;
    ~find_closer() {
        if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
    }
};

constexpr DWORD max_chunk = 0x40000000;

bool write_all(HANDLE file, std::string_view content) {
    while (!content.empty()) {
        const DWORD chunk = content.size() > max_chunk ? max_chunk : static_cast<DWORD>(content.size());
        DWORD written = 0;
        if (!WriteFile(file, content.data(), chunk, &written, nullptr) || written == 0) return false;
        content.remove_prefix(written);
    }
    return true;
}

std::uint64_t as_ticks(const FILETIME& time) noexcept {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

std::wstring join_path(const std::wstring& folder, std::wstring_view file_name) {
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    path += file_name;
    return path;
}

file_contents read_whole_file(const std::wstring& path, std::uint64_t max_bytes) {
    file_contents contents;
    handle_closer file{CreateFileW(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) return contents;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.handle, &size) || size.QuadPart < 0) {
        contents.result = read_result::read_failed;
        return contents;
    }
    contents.size = static_cast<std::uint64_t>(size.QuadPart);
    if (contents.size > max_bytes) {
        contents.result = read_result::too_large;
        return contents;
    }
    contents.bytes.resize(static_cast<std::size_t>(contents.size));
    std::size_t filled = 0;
    // A file that shrinks meanwhile ends early; one that grows is read up to
    // the size it had, which is what the limit was checked against.
    while (filled < contents.bytes.size()) {
        const std::size_t left = contents.bytes.size() - filled;
        const DWORD chunk = left > max_chunk ? max_chunk : static_cast<DWORD>(left);
        DWORD read = 0;
        if (!ReadFile(file.handle, contents.bytes.data() + filled, chunk, &read, nullptr)) {
            contents.bytes.clear();
            contents.result = read_result::read_failed;
            return contents;
        }
        if (read == 0) break;
        filled += read;
    }
    contents.bytes.resize(filled);
    contents.result = read_result::read;
    return contents;
}

write_result replace_file_contents(const std::wstring& path, std::string_view content,
                                   const temporary_namer& name_temporary) {
    constexpr unsigned attempts = 16;
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < attempts && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = name_temporary(path, attempt);
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) return write_result::open_failed;
    const bool complete = write_all(file, content) && FlushFileBuffers(file);
    const bool closed = CloseHandle(file) != 0;
    if (!complete || !closed ||
        !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        return write_result::write_failed;
    }
    return write_result::written;
}

unsigned remove_stale_temporaries(const std::wstring& target, std::int64_t min_age_seconds) {
    const auto slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
    const std::wstring target_name = target.substr(folder.size());
    const std::wstring pattern = folder + target_name + L".*.tmp";

    WIN32_FIND_DATAW found{};
    find_closer search{
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0)};
    if (search.handle == INVALID_HANDLE_VALUE) return 0;
    FILETIME now_time{};
    GetSystemTimeAsFileTime(&now_time);
    const std::uint64_t now = as_ticks(now_time);
    const std::uint64_t min_age = static_cast<std::uint64_t>(min_age_seconds) * ticks_per_second;
    unsigned removed = 0;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        if (!is_temporary_of(found.cFileName, target_name)) continue;
        const std::uint64_t written = as_ticks(found.ftLastWriteTime);
        if (written > now || now - written < min_age) continue;  // in flight, or clock moved back
        if (DeleteFileW((folder + found.cFileName).c_str())) ++removed;
    } while (FindNextFileW(search.handle, &found));
    return removed;
}

}  // namespace splitrun
