#pragma once
// The UTF-8 check that every text from the host passes before it is stored or sent.
#include <string_view>

namespace splitrun {

// True when `text` is well-formed UTF-8: no stray continuation bytes, no
// truncated sequences, no overlong forms, no surrogates, nothing above
// U+10FFFF. Exactly the strings that the JSON writer accepts, so a field that
// passes can always be saved and sent.
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace splitrun
