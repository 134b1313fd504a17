#include "platform/trusted_library.hpp"

#include <system_error>

#include "platform/coded_error.hpp"
#include "platform/file_trust.hpp"
#include "platform/module_directory.hpp"

namespace splitrun {

trusted_library_file open_trusted_library(const wchar_t* file_name, const char* untrusted_message) {
    std::wstring path = get_module_directory(this_module()) + file_name;
    file_handle file(path);
    std::error_code error;
    if (!verify_file_trust(path, error) || error) throw coded_error(1, untrusted_message);
    return {std::move(path), std::move(file)};
}

}  // namespace splitrun
