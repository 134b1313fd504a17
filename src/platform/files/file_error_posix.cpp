#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/files/file_error.hpp"

namespace splitrun {

file_error system_file_error(std::wstring path, std::uint32_t code) {
    // The category's message is strerror_r's, safe on any thread.
    return {std::move(path), code, std::system_category().message(static_cast<int>(code))};
}

bool is_momentary(const file_error&) noexcept {
    return false;
}

file_error last_file_error(std::wstring path) {
    const int code = errno;
    return system_file_error(std::move(path), static_cast<std::uint32_t>(code));
}

}  // namespace splitrun
