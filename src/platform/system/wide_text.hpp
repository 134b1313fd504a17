#pragma once
// Windows texts for the log: UTF-16 turned into UTF-8.
#include <string>
#include <string_view>

namespace splitrun {

// A Windows text (UTF-16) as UTF-8, for the log; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view wide);

}  // namespace splitrun
