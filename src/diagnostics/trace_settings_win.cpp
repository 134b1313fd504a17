#include <windows.h>

#include <splitrun/build_settings.hpp>

#include "diagnostics/log_path.hpp"
#include "diagnostics/trace_settings.hpp"
#include "platform/system/unique_handle.hpp"

namespace splitrun::diagnostics {

namespace {

// Nobody may write the file while it is being read. Only a file on a disk counts: a pipe or a device
// (a link to one) could block the read or never end. Wide throughout: a folder named outside the
// system's code page would otherwise read as question marks and the file not be found.
unique_file open_trace_file(const wchar_t* path) noexcept {
    unique_file file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file && ::GetFileType(file.get()) != FILE_TYPE_DISK) file.reset();
    return file;
}

unique_file open_trace_file_beside_executable() noexcept {
    log_path executable;
    const DWORD length = ::GetModuleFileNameW(nullptr, executable.data(), log_path_capacity);
    if (length == 0 || length >= log_path_capacity) return {};  // a cut path names some other folder
    executable.adopt_written();
    log_path trace_file;
    if (!trace_file_beside(trace_file, executable.view())) return {};
    return open_trace_file(trace_file.c_str());
}

// Reads up to the buffer's size, or less at the end of the file or at a read error.
std::size_t read_head(HANDLE file, char* buffer, std::size_t capacity) noexcept {
    std::size_t count = 0;
    while (count < capacity) {
        DWORD read = 0;
        if (!::ReadFile(file, buffer + count, static_cast<DWORD>(capacity - count), &read, nullptr) ||
            read == 0)
            break;
        count += read;
    }
    return count;
}

}  // namespace

trace_settings read_trace_file(bool look_at_drive_root) noexcept {
    trace_settings settings;
    unique_file file;
    if (look_at_drive_root) file = open_trace_file(L"\\dbg_trace.ini");
    if (file) {
        settings.trace_file_location = trace_file_location::drive_root;
    } else {
        file = open_trace_file_beside_executable();
        if (!file) return settings;
        settings.trace_file_location = trace_file_location::executable_folder;
    }
    // One byte past the limit tells a longer file from one of exactly that size.
    char head[trace_file_read_limit + 1];
    const std::size_t length = read_head(file.get(), head, sizeof head);
    try {
        apply_trace_file_head(settings, std::string_view(head, length));
    } catch (...) {
        // The line source holds two references and cannot fail to be stored; nothing else throws.
    }
    return settings;
}

const trace_settings& get_trace_settings() noexcept {
    static const trace_settings settings = read_trace_file(build_settings::trace_at_drive_root);
    return settings;
}

}  // namespace splitrun::diagnostics
