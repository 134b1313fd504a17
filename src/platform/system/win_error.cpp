#include "platform/system/win_error.hpp"

#include <windows.h>

#include "platform/system/unicode_text.hpp"

namespace winapi::details {

namespace {

// English where the system has it: the log's other texts are English, and a reader matches them. A
// system without English texts answers in the user's language (language 0).
constexpr DWORD message_languages[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), 0};
constexpr DWORD message_capacity = 32767;

}  // namespace

const char* win_error_category::name() const noexcept {
    return "win_error";
}

// Wide, then UTF-8: the narrow call would hand out the text in the system's code page ("für" as the
// single byte 0xFC), which is no valid UTF-8 in a log line.
std::string win_error_category::message(int code) const {
    std::wstring text(message_capacity, L'\0');
    for (const DWORD language : message_languages) {
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), language, text.data(), message_capacity, nullptr);
        if (length > 0) return splitrun::utf8_of_utf16(std::u16string(text.begin(), text.begin() + length));
    }
    return "unknown error " + std::to_string(static_cast<std::uint32_t>(code));
}

}  // namespace winapi::details

namespace splitrun {

const std::error_category& win_error_category() noexcept {
    // Constant-initialised: usable from any static initialiser.
    static constinit const winapi::details::win_error_category instance;
    return instance;
}

}  // namespace splitrun
