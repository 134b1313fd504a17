#include <windows.h>

#include <algorithm>
#include <random>

#include "folder_files.hpp"
#include "win_text.hpp"

namespace splitrun::cli {

namespace {

class file_handle {
public:
    explicit file_handle(HANDLE handle) : handle_(handle) {}
    file_handle(const file_handle&) = delete;
    file_handle& operator=(const file_handle&) = delete;
    ~file_handle() { close(); }

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

    // False when closing reported a failure (a write-back error shows here).
    bool close() {
        if (!valid()) return true;
        const BOOL closed = CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return closed != 0;
    }

private:
    HANDLE handle_;
};

// "<name>.<16 hex digits>.tmp" beside the file: a name no other writer picks.
std::wstring temporary_name(const std::wstring& path) {
    std::random_device entropy;
    const unsigned long long draw =
        (static_cast<unsigned long long>(entropy()) << 32) ^ entropy() ^ GetTickCount64();
    wchar_t suffix[24];
    swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%016llx.tmp", draw);
    return path + suffix;
}

bool write_all(HANDLE file, const std::string& content) {
    std::size_t written = 0;
    while (written < content.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1u << 20));
        DWORD done = 0;
        if (!WriteFile(file, content.data() + written, chunk, &done, nullptr) || done == 0) return false;
        written += done;
    }
    return true;
}

}  // namespace

file_read read_folder_file(const std::wstring& path, std::size_t largest) {
    file_read read;
    read.path = to_utf8(path);
    const file_handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        read.exists = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
        read.problem = system_message(error);
        return read;
    }
    read.exists = true;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        read.problem = system_message(GetLastError());
        return read;
    }
    if (static_cast<unsigned long long>(size.QuadPart) > largest) {
        read.problem = "it is " + std::to_string(size.QuadPart) + " bytes, more than the " +
                       std::to_string(largest) + " read";
        return read;
    }
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD done = 0;
    if (!bytes.empty() &&
        (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) ||
         done != bytes.size())) {
        read.problem = done != bytes.size() ? "it changed while it was read" : system_message(GetLastError());
        return read;
    }
    read.content = std::move(bytes);
    return read;
}

bool write_file_atomically(const std::wstring& path, const std::string& content, std::string& problem) {
    const std::wstring temporary = temporary_name(path);
    file_handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        problem = "cannot create " + to_utf8(temporary) + ": " + system_message(GetLastError());
        return false;
    }
    const bool written = write_all(file.get(), content) && FlushFileBuffers(file.get());
    const DWORD write_error = GetLastError();
    const bool closed = file.close();
    if (!written || !closed) {
        problem = "cannot write " + to_utf8(temporary) + ": " +
                  system_message(written ? GetLastError() : write_error);
        DeleteFileW(temporary.c_str());
        return false;
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        problem = "cannot put " + to_utf8(temporary) + " in place of " + to_utf8(path) + ": " +
                  system_message(GetLastError());
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

bool remove_folder_file(const std::wstring& path, std::string& problem) {
    if (DeleteFileW(path.c_str())) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    problem = "cannot remove " + to_utf8(path) + ": " + system_message(error);
    return false;
}

}  // namespace splitrun::cli
