/*
 * Simulates the Windows file calls in memory, with one map of files by name and one of open
 * handles. A handle stores its file's name, so an operation goes from handle to name to content,
 * and a rename has to update both maps. Calls return 0 or a Windows error code, and the simulated
 * version decides which rename requests are refused as invalid.
 */
#include "support/simulated_windows_files.hpp"

namespace splitrun::testing {

namespace {

constexpr std::uint32_t file_not_found = 2;
constexpr std::uint32_t invalid_handle = 6;
constexpr std::uint32_t normal_attribute = 0x80;

}  // namespace

void simulated_windows_files::place(const std::wstring& name, const std::string& content, bool read_only) {
    files_[name] = {content, read_only};
}

std::map<std::wstring, std::string> simulated_windows_files::files() const {
    std::map<std::wstring, std::string> contents;
    for (const auto& [name, f] : files_) contents[name] = f.content;
    return contents;
}

simulated_windows_files::open_file* simulated_windows_files::opened(handle file) {
    // Null for a handle that was closed or not issued here, which the callers turn into
    // invalid_handle.
    const auto found = handles_.find(reinterpret_cast<std::uintptr_t>(file));
    return found == handles_.end() ? nullptr : &found->second;
}

std::uint32_t simulated_windows_files::create_new(const std::wstring& name, handle& file) {
    // An existing file is left untouched and `file` is not set.
    if (files_.count(name) != 0) return windows_codes::file_exists;
    files_[name] = {};
    // Numbers count upward instead of being reused, so a closed handle doesn't come to mean
    // another file.
    const std::uintptr_t number = next_handle_++;
    handles_[number] = {name};
    file = reinterpret_cast<handle>(number);
    return 0;
}

std::uint32_t simulated_windows_files::write(handle file, const char* bytes, std::uint32_t count,
                                             std::uint32_t& written) {
    const open_file* open = opened(file);
    if (open == nullptr) return invalid_handle;
    // Appends, as there is no file position, and takes all the bytes: no short writes are
    // simulated.
    files_.at(open->name).content.append(bytes, count);
    written = count;
    return 0;
}

std::uint32_t simulated_windows_files::flush(handle file) {
    return opened(file) != nullptr ? 0 : invalid_handle;
}

std::uint32_t simulated_windows_files::rename(handle file, const std::wstring& target_name,
                                              std::uint32_t flags, bool extended) {
    open_file* open = opened(file);
    if (open == nullptr) return invalid_handle;
    // The version is checked before the target, so an unsupported request gets invalid_parameter
    // even if the target exists or is read-only. One version refuses every extended rename, the
    // other only those that carry the read-only flag.
    if (extended && version_ == version::classic_renames_only) return windows_codes::invalid_parameter;
    const bool ignores_read_only = (flags & rename_flags::ignore_read_only) != 0;
    if (extended && ignores_read_only && version_ == version::without_read_only_flag)
        return windows_codes::invalid_parameter;
    const auto target = files_.find(target_name);
    if (target != files_.end()) {
        if ((flags & rename_flags::replace_if_exists) == 0) return windows_codes::already_exists;
        if (target->second.read_only && !ignores_read_only) return windows_codes::access_denied;
    }
    // Moved out before the erase, so replacing a file with itself keeps its content. The read-only
    // mark travels with the file and the target's own mark is dropped.
    stored_file moved = std::move(files_.at(open->name));
    files_.erase(open->name);
    files_[target_name] = std::move(moved);
    // Without this, later writes through the handle and a delete on close would look for the old
    // name.
    open->name = target_name;
    return 0;
}

std::uint32_t simulated_windows_files::delete_on_close(handle file) {
    open_file* open = opened(file);
    if (open == nullptr) return invalid_handle;
    open->delete_on_close = true;
    return 0;
}

void simulated_windows_files::close(handle file) noexcept {
    const auto found = handles_.find(reinterpret_cast<std::uintptr_t>(file));
    if (found == handles_.end()) return;
    // Erases whatever name the handle holds now; if that name is already gone, nothing happens.
    if (found->second.delete_on_close) files_.erase(found->second.name);
    handles_.erase(found);
}

std::uint32_t simulated_windows_files::attributes(const std::wstring& name, std::uint32_t& attributes) {
    const auto found = files_.find(name);
    if (found == files_.end()) return file_not_found;
    attributes = found->second.read_only ? windows_codes::read_only_attribute : normal_attribute;
    return 0;
}

std::uint32_t simulated_windows_files::set_attributes(const std::wstring& name, std::uint32_t attributes) {
    const auto found = files_.find(name);
    if (found == files_.end()) return file_not_found;
    // Only the read-only bit is kept. Other bits are dropped, and a file without it reads back as
    // normal_attribute.
    found->second.read_only = (attributes & windows_codes::read_only_attribute) != 0;
    return 0;
}

std::uint32_t simulated_windows_files::delete_file(const std::wstring& name) {
    if (files_.erase(name) == 0) return file_not_found;
    return 0;
}

}  // namespace splitrun::testing
