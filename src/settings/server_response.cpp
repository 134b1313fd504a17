#include "settings/server_response.hpp"

#include "diagnostics/log.hpp"
#include "settings/settings_capture.hpp"

namespace splitrun {

std::optional<stored_settings> accept_answer_content(answer_reading&& reading) {
    using outcome = answer_reading::outcome;
    switch (reading.result) {
        case outcome::accepted:
            log_dropped_names(parse_response_tag, reading.dropped_names);
            return std::move(reading.record);
        case outcome::settings_missing:
            diagnostics::log_message(parse_response_tag, "Settings missing from response");
            break;
        case outcome::ids_missing:
            diagnostics::log_message(parse_response_tag, "Ids missing from response");
            break;
        case outcome::bad_ids:
            diagnostics::log_failure(parse_response_tag, "{}", reading.error);
            break;
        case outcome::not_json:
        case outcome::too_deep:
        case outcome::too_many:
        case outcome::result_missing:
            break;  // the cloud client logs these under its own tag
    }
    return std::nullopt;
}

bool testcase_ids_changed(const std::unordered_set<std::string>& old_ids,
                          const std::unordered_set<std::string>& new_ids) {
    if (old_ids.size() != new_ids.size()) return true;
    for (const auto& id : old_ids)
        if (new_ids.find(id) == new_ids.end()) return true;
    return false;
}

}  // namespace splitrun
