#pragma once
// The application version a host gives: dot-separated decimal digits.

namespace splitrun {

// True when every dot-separated piece holds ASCII digits only (empty pieces
// pass, so "1..2" is accepted) and the text is neither empty nor ends in a dot.
bool is_valid_app_version(const char* version) noexcept;

}  // namespace splitrun
