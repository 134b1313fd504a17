#include "cloud/request_body.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "diagnostics/log.hpp"
#include "settings/json_reading.hpp"

namespace splitrun::cloud {
namespace {

constexpr const char* tag = "[SPLITRUN] :: cirrox_service::build_request_body() - ";

// The body as the JSON library's compact dump of the object would write it,
// keys in ascending byte order, but written directly: no tree is built, so
// none has to be taken apart when a step fails.
std::string make_body(const char* app_id, const char* app_version,
                      const std::unordered_map<std::string, std::string>& fields) {
    std::map<std::string, std::string> params;
    params.emplace("app_id", app_id);
    params.emplace("app_version", app_version);
    for (const auto& [name, value] : fields) params.insert_or_assign(name, value);

    std::string body = R"({"id":2,"jsonrpc":"2.0","method":"get_settings","params":{)";
    bool first = true;
    for (const auto& [name, value] : params) {
        if (!std::exchange(first, false)) body += ',';
        body += json_string_text(name);
        body += ':';
        body += json_string_text(value);
    }
    body += "}}";
    return body;
}

}  // namespace

stdext::expected<std::string> build_request_body(const char* app_id, const char* app_version,
                                                 const std::unordered_map<std::string, std::string>& fields) {
    // The settings request checks these first; a null here would otherwise be
    // undefined behaviour when it becomes a string.
    if (app_id == nullptr || app_version == nullptr) {
        diagnostics::log_message(tag, "App id or app version missing");
        return stdext::unexpected(1);
    }
    try {
        // The strings are written as the strict dump writes them: it throws on
        // text that is not UTF-8.
        return make_body(app_id, app_version, fields);
    } catch (const nlohmann::json::exception& e) {
        diagnostics::log_failure(tag, "JSON error {}: {}", e.id, e.what());
        return stdext::unexpected(1);
    } catch (const std::exception& e) {
        diagnostics::log_failure(tag, "Failed to build the request: {}", e.what());
        return stdext::unexpected(1);
    }
}

}  // namespace splitrun::cloud
