#include <windows.h>
// psapi.h uses the types of windows.h without including it, so it must come
// second: this comment keeps the formatter from sorting the two together.
#include <psapi.h>

#include <string>

#include "bench_platform.hpp"

namespace splitrun::bench {

namespace {

struct owned_handle {
    HANDLE handle;
    ~owned_handle() {
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
    }
};

// One argument as the C runtime of the child splits its command line:
// quoted, with backslashes before a quote doubled.
void append_quoted(std::wstring& command_line, const std::wstring& argument) {
    command_line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        command_line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        command_line += c;
    }
    command_line.append(backslashes * 2, L'\\');
    command_line += L'"';
}

}  // namespace

std::size_t peak_memory_bytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.PeakWorkingSetSize;
}

int run_fresh_process(const std::vector<std::filesystem::path>& arguments) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return -1;
    std::wstring command_line;
    append_quoted(command_line, self);
    for (const auto& argument : arguments) {
        command_line += L' ';
        append_quoted(command_line, argument.wstring());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    const owned_handle process_handle{process.hProcess};
    const owned_handle thread_handle{process.hThread};
    DWORD code = 0;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &code))
        return -1;
    return static_cast<int>(code);
}

file_bytes read_file_once(const std::filesystem::path& path) {
    file_bytes bytes;
    const owned_handle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr)};
    LARGE_INTEGER size{};
    if (file.handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(file.handle, &size)) return bytes;
    bytes.size = static_cast<std::size_t>(size.QuadPart);
    bytes.data.reset(new char[bytes.size + 1]);
    std::size_t done = 0;
    while (done < bytes.size) {
        const std::size_t left = bytes.size - done;
        DWORD count = 0;
        if (!ReadFile(file.handle, bytes.data.get() + done, left > 0x40000000 ? 0x40000000 : DWORD(left),
                      &count, nullptr) ||
            count == 0)
            break;
        done += count;
    }
    bytes.ok = done == bytes.size;
    return bytes;
}

bool try_open_file(const std::filesystem::path& path) {
    const owned_handle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr)};
    return file.handle != INVALID_HANDLE_VALUE;
}

bool write_durably(const std::filesystem::path& target, std::string_view content) {
    const std::wstring temporary = target.wstring() + L".floor.tmp";
    bool written = false;
    {
        const owned_handle file{CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (file.handle == INVALID_HANDLE_VALUE) return false;
        std::size_t done = 0;
        while (done < content.size()) {
            const std::size_t left = content.size() - done;
            DWORD count = 0;
            if (!WriteFile(file.handle, content.data() + done, left > 0x40000000 ? 0x40000000 : DWORD(left),
                           &count, nullptr) ||
                count == 0)
                break;
            done += count;
        }
        written = done == content.size() && FlushFileBuffers(file.handle);
    }
    return written &&
           MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace splitrun::bench
