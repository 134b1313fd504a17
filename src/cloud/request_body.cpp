#include "cloud/request_body.hpp"

#include <nlohmann/json.hpp>

#include "diagnostics/log.hpp"

namespace splitrun::cloud {
namespace {

constexpr const char* tag = "[SPLITRUN] :: cirrox_service::build_request_body() - ";

nlohmann::json make_body(const char* app_id, const char* app_version,
                         const std::unordered_map<std::string, std::string>& fields) {
    nlohmann::json params = nlohmann::json::object();
    params["app_id"] = app_id;
    params["app_version"] = app_version;
    for (const auto& [name, value] : fields) params[name] = value;

    nlohmann::json body = nlohmann::json::object();
    body["id"] = 2;
    body["jsonrpc"] = "2.0";
    body["method"] = "get_settings";
    body["params"] = std::move(params);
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
        // The default dump is compact and strict: it throws on text that is not UTF-8.
        return make_body(app_id, app_version, fields).dump();
    } catch (const nlohmann::json::exception& e) {
        diagnostics::log_message(tag, "JSON error {}: {}", e.id, e.what());
        return stdext::unexpected(1);
    }
}

}  // namespace splitrun::cloud
