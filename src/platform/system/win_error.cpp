#include "platform/system/win_error.hpp"

#include <windows.h>

namespace winapi::details {

const char* win_error_category::name() const noexcept {
    return "win_error";
}

std::string win_error_category::message(int code) const {
    std::string text(32767, '\0');
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, text.data(), static_cast<DWORD>(text.size()), nullptr);
    if (length == 0) return "unknown error " + std::to_string(static_cast<std::uint32_t>(code));
    text.resize(length);
    text.shrink_to_fit();
    return text;
}

}  // namespace winapi::details

namespace splitrun {

const std::error_category& win_error_category() noexcept {
    // Constant-initialised: usable from any static initialiser.
    static constinit const winapi::details::win_error_category instance;
    return instance;
}

}  // namespace splitrun
