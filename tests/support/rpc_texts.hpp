#pragma once
// The JSON-RPC envelope of the settings request, as the library writes it,
// and of the service's answer, in one place for every test: a new version,
// id or method of the protocol is one change here, not one per test.
#include <string>
#include <string_view>

namespace splitrun::testing {

// The request the library sends, byte for byte, around its compact params object.
inline std::string settings_request(std::string_view params) {
    return R"({"id":2,"jsonrpc":"2.0","method":"get_settings","params":)" + std::string(params) + "}";
}

// An answer of the service around its result.
inline std::string settings_answer(std::string_view result) {
    return R"({"jsonrpc":"2.0","id":2,"result":)" + std::string(result) + "}";
}

}  // namespace splitrun::testing
