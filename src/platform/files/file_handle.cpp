#include "platform/files/file_handle.hpp"

#include <algorithm>
#include <utility>

#include "platform/system/win_error.hpp"

namespace splitrun {

unique_file open_for_shared_read(const wchar_t* path) noexcept {
    return unique_file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool read_at(HANDLE file, std::uint64_t offset, std::span<std::byte> out) noexcept {
    while (!out.empty()) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file, out.data(), chunk, &got, &at) || got == 0) return false;
        out = out.subspan(got);
        offset += got;
    }
    return true;
}

bool file_size(HANDLE file, std::uint64_t& size) noexcept {
    LARGE_INTEGER value{};
    if (!GetFileSizeEx(file, &value) || value.QuadPart < 0) return false;
    size = static_cast<std::uint64_t>(value.QuadPart);
    return true;
}

file_handle::file_handle(std::wstring path)
    : path_(std::move(path)), handle_(open_for_shared_read(path_.c_str())) {
    if (!handle_) throw win_system_error(GetLastError(), "CreateFile failed");
}

}  // namespace splitrun
