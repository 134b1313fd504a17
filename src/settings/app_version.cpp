#include "settings/app_version.hpp"

#include <cstring>

namespace splitrun {

bool is_valid_app_version(const char* version) noexcept {
    const std::size_t length = std::strlen(version);
    for (std::size_t i = 0; i < length; ++i) {
        const char c = version[i];
        if (c != '.' && (c < '0' || c > '9')) return false;
    }
    return length != 0 && version[length - 1] != '.';
}

}  // namespace splitrun
