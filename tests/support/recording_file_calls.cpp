/*
 * Hands each operation to the wrapped calls, then turns the outcome into a step on the disk: a
 * change when it succeeded, a note with the error code when it was refused. Handles are tied to
 * the disk's file ids from creation until close, which is how later writes, flushes and renames
 * find their file. A deletion asked for through a handle is held back and recorded at close.
 */
#include "support/recording_file_calls.hpp"

#include "platform/system/wide_text.hpp"

namespace splitrun::testing {

namespace {

std::string refused(const char* call, std::uint32_t error) {
    return std::string(call) + " refused with " + std::to_string(error);
}

}  // namespace

std::uint32_t recording_windows_calls::create_new(const std::wstring& name, handle& file) {
    const std::uint32_t error = calls_.create_new(name, file);
    if (error == 0)
        files_[file] = {disk_.create(to_utf8(name))};
    else
        disk_.note(refused("CreateFileW", error));
    return error;
}

std::uint32_t recording_windows_calls::write(handle file, const char* bytes, std::uint32_t count,
                                             std::uint32_t& written) {
    const std::uint32_t error = calls_.write(file, bytes, count, written);
    if (error == 0)
        disk_.write(files_.at(file).file, {bytes, written});
    else
        disk_.note(refused("WriteFile", error));
    return error;
}

std::uint32_t recording_windows_calls::flush(handle file) {
    const std::uint32_t error = calls_.flush(file);
    // With by_system a success is only noted here, because system_flushed() records the flush
    // itself; recording it in both places would hide a call that reported success without
    // flushing.
    if (error == 0 && flushes_ == flushes_seen::in_calls)
        disk_.flush(files_.at(file).file);
    else if (error == 0)
        disk_.note("FlushFileBuffers returned");
    else
        disk_.note(refused("FlushFileBuffers", error));
    return error;
}

std::uint32_t recording_windows_calls::rename(handle file, const std::wstring& target_name,
                                              std::uint32_t flags, bool extended) {
    const std::uint32_t error = calls_.rename(file, target_name, flags, extended);
    // The call names its file by handle, but the disk needs the old name. name_of() finds it by
    // replaying the log before this step is added, so earlier renames are taken into account.
    if (error == 0)
        disk_.rename(disk_.name_of(files_.at(file).file), to_utf8(target_name));
    else
        disk_.note(refused(extended ? "FileRenameInfoEx" : "FileRenameInfo", error));
    return error;
}

std::uint32_t recording_windows_calls::delete_on_close(handle file) {
    const std::uint32_t error = calls_.delete_on_close(file);
    // The name stays in the folder until close(), so only the mark is set now, and a refused call
    // leaves it unset.
    if (error == 0) files_.at(file).delete_on_close = true;
    disk_.note(error == 0 ? "FileDispositionInfo" : refused("FileDispositionInfo", error));
    return error;
}

void recording_windows_calls::system_flushed(handle file) {
    // Uses find, not at, because the interposed function also reports handles that were not made
    // here.
    const auto found = files_.find(file);
    if (found != files_.end()) disk_.flush(found->second.file);
}

void recording_windows_calls::close(handle file) noexcept {
    calls_.close(file);
    const auto found = files_.find(file);
    if (found == files_.end()) return;
    // The name is looked up at this point, so a file renamed after it was marked is removed under
    // its new name.
    if (found->second.delete_on_close)
        disk_.remove(disk_.name_of(found->second.file));
    else
        disk_.note("CloseHandle");
    files_.erase(found);
}

std::uint32_t recording_windows_calls::attributes(const std::wstring& name, std::uint32_t& attributes) {
    const std::uint32_t error = calls_.attributes(name, attributes);
    disk_.note(error == 0 ? "GetFileAttributesW" : refused("GetFileAttributesW", error));
    return error;
}

std::uint32_t recording_windows_calls::set_attributes(const std::wstring& name, std::uint32_t attributes) {
    const std::uint32_t error = calls_.set_attributes(name, attributes);
    // The disk models no attributes, so success is also just a point to cut at.
    disk_.note(error == 0 ? "SetFileAttributesW" : refused("SetFileAttributesW", error));
    return error;
}

std::uint32_t recording_windows_calls::delete_file(const std::wstring& name) {
    const std::uint32_t error = calls_.delete_file(name);
    if (error == 0)
        disk_.remove(to_utf8(name));
    else
        disk_.note(refused("DeleteFileW", error));
    return error;
}

}  // namespace splitrun::testing
