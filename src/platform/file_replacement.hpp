#pragma once
// The steps of a replacement that both platforms' writers share.
#include <string>

#include "platform/file_io.hpp"

namespace splitrun {

// The sweep the options ask for, at the first replacement of `target` in this
// process only; how many temporaries it removed.
unsigned sweep_before_first_replacement(const std::wstring& target, const replace_options& options);

}  // namespace splitrun
