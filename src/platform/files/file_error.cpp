#include "platform/files/file_error.hpp"

#include "platform/system/wide_text.hpp"

namespace splitrun {

std::string describe(const file_error& error) {
    std::string text = to_utf8(error.path);
    text += ": ";
    text += error.message;
    text += " (error ";
    text += std::to_string(error.code);
    text += ')';
    return text;
}

}  // namespace splitrun
