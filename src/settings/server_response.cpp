#include "settings/server_response.hpp"

#include <exception>
#include <nlohmann/json.hpp>

#include "diagnostics/log.hpp"
#include "settings/json_reading.hpp"

namespace splitrun {

std::optional<stored_settings> read_server_response(std::string_view answer, std::int64_t now_ticks) {
    try {
        auto [document, settings] = parse_with_settings(answer, {"settings"}, true, max_response_depth);
        const dismantle_on_exit dismantle(document);
        if (!document.is_object() || !document.contains("settings")) {
            diagnostics::log_message(parse_response_tag, "Settings missing from response");
            return std::nullopt;
        }
        if (!document.contains("ids")) {
            diagnostics::log_message(parse_response_tag, "Ids missing from response");
            return std::nullopt;
        }
        stored_settings record;
        record.last_update = now_ticks;
        record.ids = document.at("ids").get<std::unordered_set<std::string>>();
        // Settings of an object or array were made into value texts while the
        // answer was parsed; any other value is in the document.
        record.settings = settings ? std::move(*settings) : settings_values(document.at("settings"));
        return record;
    } catch (const std::exception& e) {
        diagnostics::log_message(parse_response_tag, "{}", e.what());
        return std::nullopt;
    }
}

bool testcase_ids_changed(const std::unordered_set<std::string>& old_ids,
                          const std::unordered_set<std::string>& new_ids) {
    if (old_ids.size() != new_ids.size()) return true;
    for (const auto& id : old_ids)
        if (new_ids.find(id) == new_ids.end()) return true;
    return false;
}

}  // namespace splitrun
