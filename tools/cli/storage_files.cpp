#include "storage_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "bounded_json.hpp"

#include "settings/config_keys.hpp"

namespace splitrun::cli {

namespace {

// The first JSON value of the text, as the library reads it: a UTF-8
// byte-order mark is skipped and what follows the value is not looked at. A
// text that is no JSON, or nests deeper than the library reads, gives a
// discarded value, and `too_deep` tells the second from the first.
nlohmann::json first_value(std::string_view text, bool* too_deep = nullptr) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
    try {
        return tools::parse_bounded_json(text, false);
    } catch (const tools::json_too_deep&) {
        if (too_deep != nullptr) *too_deep = true;
    } catch (const nlohmann::json::exception&) {
    }
    return nlohmann::json::value_t::discarded;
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

// Where the hints keep a count of the file; nowhere for one the CLI does
// not show.
std::optional<std::int32_t>* count_shown(config_hints& hints, std::string_view key) {
    if (key == config_keys::update_interval.name) return &hints.update_interval_ms;
    if (key == config_keys::request_timeout.name) return &hints.request_timeout_ms;
    if (key == config_keys::request_min_delay.name) return &hints.request_min_delay_s;
    if (key == config_keys::request_max_delay.name) return &hints.request_max_delay_s;
    return nullptr;
}

}  // namespace

config_hints read_config_hints(std::string_view file_text) {
    config_hints hints;
    const nlohmann::json document = first_value(file_text);
    if (!document.is_object()) return hints;
    // The library applies the keys in this order and stops at the first one
    // of a wrong type.
    for (const config_keys::key& key : config_keys::in_order) {
        const auto* value = member(document, key.name);
        if (value == nullptr) continue;
        if (key.value == config_keys::holds::text) {
            if (!value->is_string()) return hints;
            if (std::string_view(key.name) == config_keys::app_id.name)
                hints.app_id = value->get<std::string>();
            continue;
        }
        const std::optional<std::int32_t> count = as_int32(*value);
        if (!count) return hints;
        if (auto* shown = count_shown(hints, key.name)) *shown = count;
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

storage_facts read_storage_facts(std::string_view file_text) {
    storage_facts facts;
    bool too_deep = false;
    const nlohmann::json document = first_value(file_text, &too_deep);
    if (!document.is_object()) {
        facts.problem = too_deep ? tools::json_too_deep().what() : "it is not a JSON object";
        return facts;
    }
    const auto* version = member(document, "version");
    if (version == nullptr || as_int32(*version) != 1) {
        facts.problem = "its version is " + (version ? version->dump() : std::string("missing")) +
                        ", not 1: the library ignores it and replaces it at its next save";
        return facts;
    }
    try {
        if (const auto* app_version = member(document, "app_version"))
            facts.app_version = app_version->get<std::string>();
        if (const auto* cache = member(document, "cache")) {
            facts.has_answer = true;
            facts.last_update_seconds = cache->at("last_update").get<std::int64_t>();
            const nlohmann::json& settings = cache->at("settings");
            facts.settings = settings.is_object() ? settings.size() : 0;
            facts.ids = cache->at("ids").get<std::vector<std::string>>();
            std::sort(facts.ids.begin(), facts.ids.end());
        }
        if (const auto* fields = member(document, "fields"))
            for (const auto& field : *fields)
                facts.fields.emplace_back(field.at("name").get<std::string>(),
                                          field.at("value").get<std::string>());
    } catch (const nlohmann::json::exception& error) {
        facts = storage_facts{};
        facts.problem = std::string("the library cannot read it: ") + error.what();
    }
    return facts;
}

std::optional<std::string> read_remembered_app_id(std::string_view file_text) {
    const nlohmann::json document = first_value(file_text);
    if (!document.is_object() || document.value("version", nlohmann::json()) != 1) return std::nullopt;
    const auto* app_id = member(document, "app_id");
    if (app_id == nullptr || !app_id->is_string() || app_id->get_ref<const std::string&>().empty())
        return std::nullopt;
    return app_id->get<std::string>();
}

std::string remembered_app_id_file(const std::string& app_id) {
    const nlohmann::ordered_json document = {
        {"_about", "splitrun-cli remembers the last --app-id here; splitrun.dll never reads this file"},
        {"version", 1},
        {"app_id", app_id}};
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string utc_text(std::int64_t seconds) {
    // Days since 1970 to a civil date (proleptic Gregorian), without the C
    // runtime's time functions, whose range and thread safety differ.
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_index = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
    const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    char text[160];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return text;
}

}  // namespace splitrun::cli
