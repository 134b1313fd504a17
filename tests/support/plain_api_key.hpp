#pragma once
// The API key step of a native program's event binding: there is no cipher
// natively, so the host's text is the key as it is (the test seams of
// tests/provider/fake_clients.cpp and bench/stand_in_posix.cpp).
#include <cstring>
#include <string_view>
#include <system_error>

#include "events/secret_bytes.hpp"

namespace splitrun::testing {

inline secret_bytes plain_api_key(std::string_view host_text, std::error_code& error) noexcept {
    error.clear();
    secret_bytes key(host_text.size());
    if (!key.allocated()) {
        error = std::make_error_code(std::errc::not_enough_memory);
        return {};
    }
    std::memcpy(key.data(), host_text.data(), host_text.size());
    return key;
}

}  // namespace splitrun::testing
