#pragma once
// The error a library binding throws for a step that failed with a code of its own.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace splitrun {

// The failure of a library binding step: a plain std::runtime_error whose text
// is the message, "; err: " and the code in signed decimal.
inline std::runtime_error coded_error(std::int32_t code, std::string_view text) {
    std::string what(text);
    what += "; err: ";
    what += std::to_string(code);
    return std::runtime_error(what);
}

}  // namespace splitrun
