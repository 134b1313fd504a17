#include "platform/files/file_identity.hpp"

#include <cstring>

#include "platform/system/unique_handle.hpp"

namespace splitrun {

namespace {

// Only the attributes, and every kind of sharing: looking must not get in the
// way of whoever else has the file open, the loader included.
unique_file open_to_identify(const std::wstring& path) noexcept {
    return unique_file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool identity_at(const std::wstring& path, file_identity& identity) noexcept {
    const unique_file file = open_to_identify(path);
    return file && identity_of(file.get(), identity);
}

}  // namespace

bool operator==(const file_identity& a, const file_identity& b) noexcept {
    return a.volume == b.volume && std::memcmp(&a.id, &b.id, sizeof a.id) == 0;
}

bool identity_of(HANDLE file, file_identity& identity) noexcept {
    identity = {};
    FILE_ID_INFO info{};
    if (GetFileInformationByHandleEx(file, FileIdInfo, &info, sizeof info)) {
        identity.volume = info.VolumeSerialNumber;
        identity.id = info.FileId;
        return true;
    }
    // File systems without 128-bit ids: the volume serial number and the 64-bit index.
    BY_HANDLE_FILE_INFORMATION basic{};
    if (!GetFileInformationByHandle(file, &basic)) return false;
    identity.volume = basic.dwVolumeSerialNumber;
    const ULONGLONG index = (ULONGLONG{basic.nFileIndexHigh} << 32) | basic.nFileIndexLow;
    std::memcpy(identity.id.Identifier, &index, sizeof index);
    return true;
}

bool leads_to(const std::wstring& path, HANDLE file) noexcept {
    file_identity expected, found;
    return identity_of(file, expected) && identity_at(path, found) && found == expected;
}

bool same_file(const std::wstring& a, const std::wstring& b) noexcept {
    file_identity first, second;
    return identity_at(a, first) && identity_at(b, second) && first == second;
}

}  // namespace splitrun
