#pragma once
// The body of the settings request, built from the application and the host's request fields.
#include <string>
#include <unordered_map>

#include "platform/system/expected.hpp"

namespace splitrun::cloud {

// The JSON-RPC "get_settings" body as the service expects it byte for byte:
// compact, keys sorted, UTF-8 written as is. A field named "app_id" or
// "app_version" overrides the argument of that name. Error 1 (logged) when the
// text cannot be serialised, for example a string that is not valid UTF-8.
stdext::expected<std::string> build_request_body(const char* app_id, const char* app_version,
                                                 const std::unordered_map<std::string, std::string>& fields);

}  // namespace splitrun::cloud
