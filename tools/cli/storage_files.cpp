#include "storage_files.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

namespace splitrun::cli {

namespace {

// The first JSON value of the text, as the library reads it: a UTF-8
// byte-order mark is skipped and what follows the value is not looked at.
nlohmann::json first_value(std::string_view text) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
    std::istringstream stream{std::string(text)};
    nlohmann::json value;
    try {
        stream >> value;
    } catch (const nlohmann::json::exception&) {
        return nlohmann::json::value_t::discarded;
    }
    return value;
}

// A number or boolean as the library's 32-bit conversion takes it: a fraction
// is cut off, true and false are 1 and 0; beyond 32 bits it is not a value.
std::optional<std::int32_t> as_int32(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (!value.is_number()) return std::nullopt;
    const double number = std::trunc(value.get<double>());
    if (!(number >= std::numeric_limits<std::int32_t>::min() &&
          number <= std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int32_t>(number);
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

}  // namespace

config_hints read_config_hints(std::string_view file_text) {
    config_hints hints;
    const nlohmann::json document = first_value(file_text);
    if (!document.is_object()) return hints;
    // The library applies the keys in this order and stops at the first one
    // of a wrong type.
    if (const auto* app_id = member(document, "app_id")) {
        if (!app_id->is_string()) return hints;
        hints.app_id = app_id->get<std::string>();
    }
    for (const auto& [key, target] : {std::pair{"update_interval", &hints.update_interval_ms},
                                      std::pair{"request_timeout", &hints.request_timeout_ms}}) {
        const auto* value = member(document, key);
        if (value == nullptr) continue;
        *target = as_int32(*value);
        if (!*target) return hints;
    }
    return hints;
}

std::optional<std::string> read_stored_app_version(std::string_view file_text) {
    const nlohmann::json document = first_value(file_text);
    if (!document.is_object()) return std::nullopt;
    const auto* version = member(document, "version");
    if (version == nullptr || as_int32(*version) != 1) return std::nullopt;
    const auto found = document.find("app_version");
    if (found == document.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace splitrun::cli
