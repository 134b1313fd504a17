#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <utility>

#include "diagnostics/log_folder.hpp"
#include "diagnostics/log_folder_chain.hpp"
#include "diagnostics/log_path.hpp"
#include "diagnostics/run_folder_security.hpp"
#include "platform/system/unique_handle.hpp"

namespace splitrun::diagnostics {

namespace {

bool expand_into(log_path& path, std::wstring_view pattern) noexcept {
    path.assign({});
    const DWORD needed = ::ExpandEnvironmentStringsW(pattern.data(), path.data(), log_path_capacity);
    if (needed == 0 || needed > log_path_capacity) {
        path.fail();
        return false;
    }
    path.adopt_written();
    return true;
}

// The executable's full path with the long name of every folder and of the file itself: a host started
// through a short name ("HOSTAP~1.EXE") logs under the name its folder has, and the check that the
// folder is the one named finds it so.
bool executable_path(log_path& path) noexcept {
    log_path loaded;
    const DWORD length = ::GetModuleFileNameW(nullptr, loaded.data(), log_path_capacity);
    if (length == 0 || length >= log_path_capacity) {
        path.fail();
        return false;
    }
    loaded.adopt_written();
    const DWORD long_length = ::GetLongPathNameW(loaded.c_str(), path.data(), log_path_capacity);
    if (long_length == 0) return path.assign(loaded.view());  // a folder on the way cannot be listed
    if (long_length >= log_path_capacity) {
        path.fail();
        return false;
    }
    path.adopt_written();
    return true;
}

// The folder that QVLogging goes into.
bool program_data_folder(log_path& folder, trace_file_location where, const log_path& executable) noexcept {
    if (where == trace_file_location::drive_root) {
        // An undefined variable is left in the text unexpanded.
        if (expand_into(folder, program_data_from_environment) &&
            std::wcsstr(folder.c_str(), program_data_from_environment.data()) != nullptr)
            expand_into(folder, program_data_from_all_users);
        return folder.ok();
    }
    // The drive ("C:\") or the share ("\\server\share\") that the executable lies on.
    const std::size_t root = path_root_length(executable.view());
    if (root == 0 || !folder.assign(executable.view().substr(0, root)) ||
        !folder.append(program_data_at_root))
        return false;
    ::CreateDirectoryW(folder.c_str(), nullptr);  // usually there already
    return true;
}

bool process_creation_utc(calendar_time& creation) noexcept {
    FILETIME created{}, exited{}, kernel{}, user{};
    SYSTEMTIME fields{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user) ||
        !::FileTimeToSystemTime(&created, &fields))
        return false;
    creation = {fields.wYear, fields.wMonth, fields.wDay, fields.wHour, fields.wMinute, fields.wSecond};
    return true;
}

// A run folder that exists already was not made by this process: the next name is tried instead, up to
// run_folder_attempts of them.
bool create_run_folder(log_path& run, const log_path& parent, folder_chain& chain) noexcept {
    run_folder_security security;
    calendar_time creation;
    if (!security.ok() || !process_creation_utc(creation)) return false;
    for (unsigned attempt = 0; attempt < run_folder_attempts; ++attempt) {
        if (!format_run_folder(run, parent, creation, ::GetCurrentProcessId(), attempt)) return false;
        bool name_taken = false;
        if (chain.add_run_folder(run, security, name_taken)) return true;
        if (!name_taken) return false;
    }
    return false;
}

// The file as a text-mode stream for appending: every newline written is stored as CR LF.
std::FILE* stream_of(unique_file file) noexcept {
    if (!file) return nullptr;
    const int descriptor =
        ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file.get()), _O_APPEND | _O_TEXT);
    if (descriptor == -1) return nullptr;
    file.release();
    std::FILE* stream = ::_fdopen(descriptor, "a");
    if (stream == nullptr) ::_close(descriptor);
    return stream;
}

}  // namespace

std::FILE* create_log_file(trace_file_location where) noexcept {
    log_path executable;
    log_path folder;
    folder_chain chain;
    if (!executable_path(executable) || !program_data_folder(folder, where, executable) ||
        !chain.start(folder))
        return nullptr;
    log_path run;
    if (!folder.append(log_root_folder) || !chain.add_shared(folder, false) ||
        !folder.append(log_area_folder) || !chain.add_shared(folder, true) ||
        !folder.append(file_name_of(executable.view())) || !chain.add_shared(folder, true) ||
        !create_run_folder(run, folder, chain) || !run.append(log_file_name))
        return nullptr;
    return stream_of(chain.create_file(run));
}

}  // namespace splitrun::diagnostics
