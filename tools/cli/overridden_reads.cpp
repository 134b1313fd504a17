#include "overridden_reads.hpp"

#include <algorithm>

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
    if (!library_value) return std::nullopt;
    const std::string* forced_value = forced != nullptr ? forced->find(name) : nullptr;
    const bool is_forced = forced_value != nullptr && *forced_value == *library_value;
    return sourced_setting{name, *library_value, is_forced ? value_origin::override_file : library_origin};
}

std::vector<sourced_setting> resolve_settings(const std::vector<setting_text>& library_settings,
                                              value_origin library_origin, const overrides* forced) {
    std::vector<sourced_setting> resolved;
    for (const auto& [name, value] : library_settings)
        if (auto setting = resolve_setting(name, value, library_origin, forced))
            resolved.push_back(std::move(*setting));
    std::sort(resolved.begin(), resolved.end(),
              [](const sourced_setting& a, const sourced_setting& b) { return a.name < b.name; });
    return resolved;
}

std::optional<sourced_ids> resolve_ids(const std::optional<std::vector<std::string>>& library_ids,
                                       const overrides* forced) {
    if (!library_ids) return std::nullopt;
    const bool is_forced = forced != nullptr && forced->testcase_ids && *forced->testcase_ids == *library_ids;
    return sourced_ids{*library_ids, is_forced};
}

}  // namespace splitrun::cli
