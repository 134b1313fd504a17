#include "overridden_reads.hpp"

#include <algorithm>
#include <map>

namespace splitrun::cli {

const char* origin_name(value_origin origin) {
    switch (origin) {
        case value_origin::cloud:
            return "cloud";
        case value_origin::stored:
            return "stored";
        case value_origin::stored_after_failed_refresh:
            return "stored_after_failed_refresh";
        case value_origin::override_file:
            return "override";
    }
    return "cloud";
}

std::optional<sourced_setting> resolve_setting(const std::string& name,
                                               const std::optional<std::string>& library_value,
                                               value_origin library_origin, const overrides* forced) {
    const std::string* forced_value = forced != nullptr ? forced->find(name) : nullptr;
    const bool library_wins = forced != nullptr && forced->mode == override_mode::remote_over_local;
    if (forced_value != nullptr && !(library_wins && library_value))
        return sourced_setting{name, *forced_value, value_origin::override_file};
    if (library_value) return sourced_setting{name, *library_value, library_origin};
    return std::nullopt;
}

std::vector<sourced_setting> resolve_settings(const std::vector<setting_text>& library_settings,
                                              value_origin library_origin, const overrides* forced) {
    std::map<std::string, std::optional<std::string>> names;
    for (const auto& [name, value] : library_settings) names[name] = value;
    if (forced != nullptr)
        for (const auto& setting : forced->settings) names.try_emplace(setting.first);
    std::vector<sourced_setting> resolved;
    for (const auto& [name, value] : names)
        if (auto setting = resolve_setting(name, value, library_origin, forced))
            resolved.push_back(std::move(*setting));
    return resolved;
}

std::optional<sourced_ids> resolve_ids(const std::optional<std::vector<std::string>>& library_ids,
                                       const overrides* forced) {
    const bool applies = forced != nullptr && forced->testcase_ids &&
                         (forced->mode != override_mode::remote_over_local || !library_ids);
    if (applies) return sourced_ids{*forced->testcase_ids, true};
    if (library_ids) return sourced_ids{*library_ids, false};
    return std::nullopt;
}

}  // namespace splitrun::cli
