// The native build's wide texts hold one code point per character.
#include "platform/system/unicode_text.hpp"
#include "platform/system/wide_text.hpp"

namespace splitrun {

std::string to_utf8(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (const wchar_t character : wide) {
        auto c = static_cast<char32_t>(character);
        // As Windows converts an unpaired surrogate: to the replacement character.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
        append_utf8(out, c);
    }
    return out;
}

}  // namespace splitrun
