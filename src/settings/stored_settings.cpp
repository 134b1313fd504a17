#include "settings/stored_settings.hpp"

namespace splitrun {

std::string value_text(const nlohmann::json& value) {
    // Stored values come from the parser, which only accepts valid UTF-8, so
    // the replacing error handler never changes a byte; it keeps a read from
    // ever throwing out of a host call.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const nlohmann::json* find_setting(const nlohmann::json& settings, std::string_view name) {
    if (!settings.is_object()) return nullptr;
    const auto it = settings.find(name);
    return it == settings.end() ? nullptr : &*it;
}

}  // namespace splitrun
