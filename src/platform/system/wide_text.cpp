#include "platform/system/wide_text.hpp"

#include "platform/system/unicode_text.hpp"

namespace splitrun {

std::string to_utf8(std::wstring_view wide) {
    // wchar_t holds UTF-16 here; the units are copied, not reinterpreted.
    return utf8_of_utf16(std::u16string(wide.begin(), wide.end()));
}

}  // namespace splitrun
