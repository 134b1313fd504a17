#include <windows.h>

#include <utility>

#include "diagnostics/log_folder_chain.hpp"

namespace splitrun::diagnostics {

namespace {

// What a held folder is opened for: listing it is data access, which the sharing of every later opener
// is checked against; without delete sharing nobody can rename it away, delete it, or put a link in its
// place meanwhile.
constexpr DWORD hold_access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
constexpr DWORD hold_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool same_text(const wchar_t* a, const wchar_t* b, std::size_t length) noexcept {
    return ::CompareStringOrdinal(a, static_cast<int>(length), b, static_cast<int>(length), TRUE) ==
           CSTR_EQUAL;
}

// Where an open folder or file really is, as the system names it ("\\?\C:\...", "\\?\UNC\..."), long
// names throughout.
bool real_path_of(HANDLE handle, real_path& path) noexcept {
    const DWORD length = ::GetFinalPathNameByHandleW(
        handle, path.text, static_cast<DWORD>(real_path_capacity), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= real_path_capacity) return false;
    path.length = length;
    return true;
}

// Whether `inner` is the entry named `name` directly inside `outer` (names compared as the file system
// does, without regard to case).
bool is_directly_inside(const real_path& inner, const real_path& outer, std::wstring_view name) noexcept {
    const bool outer_is_root = outer.length != 0 && outer.text[outer.length - 1] == L'\\';
    const std::size_t separator = outer_is_root ? 0 : 1;
    return !name.empty() && inner.length == outer.length + separator + name.size() &&
           same_text(inner.text, outer.text, outer.length) &&
           (outer_is_root || inner.text[outer.length] == L'\\') &&
           same_text(inner.text + outer.length + separator, name.data(), name.size());
}

// The last name of a folder path, a trailing backslash left out.
std::wstring_view last_name(std::wstring_view path) noexcept {
    while (!path.empty() && path.back() == L'\\') path.remove_suffix(1);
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

bool is_real_folder(HANDLE handle) noexcept {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

bool folder_chain::start(const log_path& above) noexcept {
    const unique_file folder(::CreateFileW(above.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return above.ok() && !above.view().empty() && folder && real_path_of(folder.get(), last_);
}

bool folder_chain::add_shared(const log_path& path, bool not_indexed) noexcept {
    if (!path.ok()) return false;
    const bool created = ::CreateDirectoryW(path.c_str(), nullptr) != FALSE;
    const bool mark = created && not_indexed;
    if (!hold(path, mark ? FILE_WRITE_ATTRIBUTES : 0)) return false;
    if (mark) mark_not_indexed(held_[count_ - 1].get());
    return true;
}

bool folder_chain::add_run_folder(const log_path& path, run_folder_security& security,
                                  bool& name_taken) noexcept {
    name_taken = false;
    if (!path.ok()) return false;
    if (!::CreateDirectoryW(path.c_str(), security.attributes())) {
        name_taken = ::GetLastError() == ERROR_ALREADY_EXISTS;
        return false;
    }
    if (!hold(path, READ_CONTROL | FILE_WRITE_ATTRIBUTES)) return false;
    const HANDLE folder = held_[count_ - 1].get();
    if (!security.owns(folder)) return false;
    mark_not_indexed(folder);
    return true;
}

unique_file folder_chain::create_file(const log_path& path) noexcept {
    if (!path.ok() || count_ == 0) return {};
    // CREATE_NEW: whatever is at that name already, a link above all, is never written through. No delete
    // access: readers that do not share deletion (the log reader, an editor) could not open the log.
    unique_file file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // A file that lies elsewhere stays there, empty: deleting it by its name could take whatever has been
    // put in its place meanwhile.
    real_path real;
    if (!file || !real_path_of(file.get(), real) || !is_directly_inside(real, last_, file_name_of(path.view())))
        return {};
    return file;
}

bool folder_chain::hold(const log_path& path, DWORD access) noexcept {
    if (count_ == depth) return false;
    unique_file folder(::CreateFileW(path.c_str(), hold_access | access, hold_sharing, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // A link opened as itself is a reparse point on Windows; Wine follows Unix links without telling, and
    // there the folder's real place shows where it leads.
    real_path real;
    if (!folder || !is_real_folder(folder.get()) || !real_path_of(folder.get(), real) ||
        !is_directly_inside(real, last_, last_name(path.view())))
        return false;
    last_ = real;
    held_[count_++] = std::move(folder);
    return true;
}

}  // namespace splitrun::diagnostics
