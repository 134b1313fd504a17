#pragma once
// Text of the system's wide calls turned into UTF-8 for the log. Portable, so that the conversions are
// tested on every platform.
#include <string>
#include <string_view>

namespace splitrun {

// Appends one code point (at most U+10FFFF, no surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// UTF-16, as Windows hands it out. Always valid UTF-8: a surrogate without its partner becomes U+FFFD, as
// Windows' own conversion makes it; everything else, line breaks included, is kept as it is.
std::string utf8_of_utf16(std::u16string_view text);

}  // namespace splitrun
