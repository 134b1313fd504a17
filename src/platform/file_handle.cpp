#include "platform/file_handle.hpp"

#include <utility>

#include "platform/win_error.hpp"

namespace splitrun {

unique_file open_for_shared_read(const wchar_t* path) noexcept {
    return unique_file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}

file_handle::file_handle(std::wstring path)
    : path_(std::move(path)), handle_(open_for_shared_read(path_.c_str())) {
    if (!handle_) throw win_system_error(GetLastError(), "CreateFile failed");
}

}  // namespace splitrun
