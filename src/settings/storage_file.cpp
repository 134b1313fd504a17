#include "settings/storage_file.hpp"

#include <cstdint>
#include <exception>
#include <limits>
#include <utility>

#include "diagnostics/log.hpp"
#include "settings/json_reading.hpp"

namespace splitrun {

namespace {

using json = nlohmann::json;

constexpr std::int64_t ticks_per_second = 10000000;
// Seconds whose tick count still fits the signed 64-bit time point.
constexpr std::int64_t max_stored_seconds = std::numeric_limits<std::int64_t>::max() / ticks_per_second;

// The "cache" member as text. The settings are serialised where they are held
// rather than copied into a document first: for a large answer the copy would
// cost as much as the writing.
std::string cache_text(const stored_settings& stored) {
    json ids = json::array();
    for (const auto& id : stored.ids) ids.push_back(id);
    std::string text = R"({"ids":)";
    text += ids.dump();
    text += R"(,"last_update":)";
    text += std::to_string(stored.last_update / ticks_per_second);
    text += R"(,"settings":)";
    text += stored.settings.dump();
    text += '}';
    return text;
}

json fields_array(const field_map& fields) {
    json array = json::array();
    for (const auto& [name, value] : fields)
        array.push_back(json::object({{"name", name}, {"value", value}}));
    return array;
}

// True for a version of 1 by the number conversion; false for any other
// number, which marks a format this reader does not know.
bool is_version_one(const json& version) {
    if (!version.is_number() && !version.is_boolean())
        version.get<std::int32_t>();  // the library's type error
    try {
        return json_to_int32(version, "version") == 1;
    } catch (const std::out_of_range&) {
        return false;
    }
}

std::unordered_set<std::string> id_set(const json& ids) {
    return ids.get<std::unordered_set<std::string>>();
}

// Takes the settings out of the parsed document instead of copying them.
stored_settings read_cache(json& cache) {
    stored_settings record;
    const std::int64_t seconds =
        json_to_int64(cache.at("last_update"), "last_update", -max_stored_seconds, max_stored_seconds);
    record.last_update = seconds * ticks_per_second;
    record.ids = id_set(cache.at("ids"));
    record.settings = std::move(cache.at("settings"));
    return record;
}

void read_fields(const json& fields, field_map& target) {
    // Iterating a JSON value visits an object's values, an array's elements
    // and nothing for null; each element must be a name/value object.
    for (const auto& element : fields) {
        auto name = element.at("name").get<std::string>();
        auto value = element.at("value").get<std::string>();
        target.insert_or_assign(std::move(name), std::move(value));
    }
}

// 0 after a complete read, 1 for an unknown version; throws on any error.
int apply_storage_document(json document, const module_data_ref& target) {
    if (!is_version_one(document.at("version"))) return 1;
    if (document.contains("app_version")) target.app_version = document.at("app_version").get<std::string>();
    if (document.contains("cache")) target.stored = read_cache(document.at("cache"));
    target.fields.clear();
    if (document.contains("fields")) read_fields(document.at("fields"), target.fields);
    return 0;
}

}  // namespace

std::optional<std::string> write_storage_document(const module_data_view& data) {
    // The members in the order the JSON library sorts them: "app_version",
    // "cache", "fields", "version"; the same bytes as a compact dump.
    try {
        std::string text = "{";
        if (data.app_version) {
            text += R"("app_version":)";
            text += json(*data.app_version).dump();
            text += ',';
        }
        if (data.stored) {
            text += R"("cache":)";
            text += cache_text(*data.stored);
            text += ',';
        }
        text += R"("fields":)";
        text += fields_array(data.fields).dump();
        text += R"(,"version":1})";
        return text;
    } catch (const std::exception& e) {
        diagnostics::log_message(save_storage_tag, "Failed to serialize cache file: {}", e.what());
        return std::nullopt;
    }
}

int read_storage_document(std::string_view text, const module_data_ref& target) {
    try {
        return apply_storage_document(parse_first_json_value(text), target);
    } catch (const std::exception& e) {
        diagnostics::log_message(load_storage_tag, "{}", e.what());
        return 1;
    }
}

}  // namespace splitrun
