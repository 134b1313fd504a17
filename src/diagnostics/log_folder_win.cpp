#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "diagnostics/log_folder.hpp"
#include "diagnostics/log_path.hpp"
#include "diagnostics/run_folder_security.hpp"
#include "platform/system/unique_handle.hpp"

namespace splitrun::diagnostics {

namespace {

// Room for a folder's real path: "\\?\" or "\\?\UNC\" before a log path of up to 259 characters, or a
// longer place that the folder above QVLogging leads to.
constexpr std::size_t wide_capacity = 1024;

struct wide_path {
    wchar_t text[wide_capacity];
    std::size_t length = 0;
};

// The log path is built from the ANSI forms of the executable's path and the environment.
bool widen(std::string_view narrow, wide_path& wide) noexcept {
    if (narrow.empty() || narrow.size() >= wide_capacity) return false;
    const int length = ::MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()),
                                             wide.text, static_cast<int>(wide_capacity - 1));
    if (length <= 0) return false;
    wide.length = static_cast<std::size_t>(length);
    wide.text[wide.length] = L'\0';
    return true;
}

bool same_text(const wchar_t* a, const wchar_t* b, std::size_t length) noexcept {
    return ::CompareStringOrdinal(a, static_cast<int>(length), b, static_cast<int>(length), TRUE) ==
           CSTR_EQUAL;
}

// Where an open folder really is, as the system names it ("\\?\C:\...", "\\?\UNC\...").
bool real_path_of(HANDLE folder, wide_path& path) noexcept {
    const DWORD length = ::GetFinalPathNameByHandleW(folder, path.text, static_cast<DWORD>(wide_capacity),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= wide_capacity) return false;
    path.length = length;
    return true;
}

// Whether `inner` is the folder named `name` directly inside `outer` (names compared as the file system
// does, without regard to case).
bool is_directly_inside(const wide_path& inner, const wide_path& outer, const wide_path& name) noexcept {
    const bool outer_is_root = outer.length != 0 && outer.text[outer.length - 1] == L'\\';
    const std::size_t separator = outer_is_root ? 0 : 1;
    return inner.length == outer.length + separator + name.length &&
           same_text(inner.text, outer.text, outer.length) &&
           (outer_is_root || inner.text[outer.length] == L'\\') &&
           same_text(inner.text + outer.length + separator, name.text, name.length);
}

// The last name of a folder path, a trailing backslash left out.
std::string_view last_name(std::string_view path) noexcept {
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    return file_name_of(path);
}

// Through the handle, so that it is the checked folder that gets the attribute. Times of 0 stay as they are.
void mark_not_indexed(HANDLE folder) noexcept {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(folder, FileBasicInfo, &basic, sizeof basic)) return;
    FILE_BASIC_INFO change{};
    change.FileAttributes = basic.FileAttributes | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    ::SetFileInformationByHandle(folder, FileBasicInfo, &change, sizeof change);
}

// The folders from QVLogging down to the run folder. Each is held open from its check until the log
// file exists: without delete sharing nobody can rename it away, or put a link in its place, meanwhile.
class folder_chain {
public:
    // Learns where the folder above the chain really is; whatever leads there is the machine's business.
    bool start(const log_path& above) noexcept {
        wide_path wide;
        if (!widen(above.view(), wide)) return false;
        const unique_file folder(::CreateFileW(wide.text, FILE_READ_ATTRIBUTES,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return folder && real_path_of(folder.get(), last_);
    }

    // Creates a folder of the chain, or takes the one that is there, and holds it. A folder this call
    // created gets the not-indexed attribute when asked; one made by someone else keeps its own.
    bool add_shared(const log_path& path, bool not_indexed) noexcept {
        wide_path wide;
        if (!widen(path.view(), wide)) return false;
        const bool created = ::CreateDirectoryW(wide.text, nullptr) != FALSE;
        const bool mark = created && not_indexed;
        if (!hold(path, wide, mark ? FILE_WRITE_ATTRIBUTES : 0)) return false;
        if (mark) mark_not_indexed(held_[count_ - 1].get());
        return true;
    }

    // Makes the run folder new with the given security; false as well when the name is taken (the
    // caller then tries the next) or when what is found there after making it is not the process's own.
    bool add_run_folder(const log_path& path, run_folder_security& security, bool& name_taken) noexcept {
        name_taken = false;
        wide_path wide;
        if (!widen(path.view(), wide)) return false;
        if (!::CreateDirectoryW(wide.text, security.attributes())) {
            name_taken = ::GetLastError() == ERROR_ALREADY_EXISTS;
            return false;
        }
        if (!hold(path, wide, READ_CONTROL | FILE_WRITE_ATTRIBUTES)) return false;
        const HANDLE folder = held_[count_ - 1].get();
        if (!security.owns(folder)) return false;
        mark_not_indexed(folder);
        return true;
    }

private:
    bool hold(const log_path& path, const wide_path& wide, DWORD access) noexcept {
        if (count_ == depth) return false;
        unique_file folder(::CreateFileW(wide.text, FILE_READ_ATTRIBUTES | access,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!folder ||
            !::GetFileInformationByHandleEx(folder.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
            (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return false;
        // A link opened as itself is a reparse point on Windows; Wine follows Unix links without telling,
        // and there the folder's real place shows where it leads.
        wide_path name;
        wide_path real;
        if (!widen(last_name(path.view()), name) || !real_path_of(folder.get(), real) ||
            !is_directly_inside(real, last_, name))
            return false;
        last_ = real;
        held_[count_++] = std::move(folder);
        return true;
    }

    static constexpr std::size_t depth = 4;  // QVLogging, CstLogs, the executable's folder, the run folder
    unique_file held_[depth];
    std::size_t count_ = 0;
    wide_path last_{};
};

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

// The folder that QVLogging goes into.
bool program_data_folder(log_path& folder, trace_file_location where, const log_path& executable) noexcept {
    if (where == trace_file_location::drive_root) {
        // An undefined variable is left in the text unexpanded.
        if (expand_into(folder, program_data_from_environment) &&
            std::strstr(folder.c_str(), "%programdata%") != nullptr)
            expand_into(folder, program_data_from_all_users);
        return folder.ok();
    }
    // The drive ("C:\") or the share ("\\server\share\") that the executable lies on.
    const std::size_t root = path_root_length(executable.view());
    if (root == 0 || !folder.assign(executable.view().substr(0, root)) ||
        !folder.append(program_data_at_root))
        return false;
    wide_path wide;
    if (widen(folder.view(), wide)) ::CreateDirectoryW(wide.text, nullptr);  // usually there already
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

// CREATE_NEW: whatever is at that name already, a link above all, is never written through.
std::FILE* open_new_log_file(const log_path& path) noexcept {
    wide_path wide;
    if (!widen(path.view(), wide)) return nullptr;
    unique_file file(::CreateFileW(wide.text, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return nullptr;
    // Text mode: every newline written is stored as CR LF.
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
    return open_new_log_file(run);
}

}  // namespace splitrun::diagnostics
