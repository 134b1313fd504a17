#include "platform/system/wide_text.hpp"

#include <windows.h>

namespace splitrun {

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty() || wide.size() > 0x7fffffff) return {};
    const int length = static_cast<int>(wide.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), size, nullptr, nullptr) != size)
        return {};
    return text;
}

}  // namespace splitrun
