#include "settings/storage_file.hpp"

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "diagnostics/log.hpp"
#include "platform/system/clock.hpp"
#include "settings/json_reading.hpp"
#include "settings/settings_capture.hpp"

namespace splitrun {

namespace {

using json = nlohmann::json;

// Seconds whose tick count still fits the signed 64-bit time point.
constexpr std::int64_t max_stored_seconds = std::numeric_limits<std::int64_t>::max() / ticks_per_second;

// The "cache" member up to its settings, which the caller appends, then "}".
std::string cache_text_before_settings(const stored_settings& stored) {
    std::string text = R"({"ids":[)";
    bool first = true;
    for (const auto& id : stored.ids) {
        if (!std::exchange(first, false)) text += ',';
        text += json_string_text(id);
    }
    text += R"(],"last_update":)";
    text += std::to_string(stored.last_update / ticks_per_second);
    text += R"(,"settings":)";
    return text;
}

std::string fields_text(const field_map& fields) {
    std::string text = "[";
    for (const auto& [name, value] : fields) {
        if (text.size() > 1) text += ',';
        text += R"({"name":)";
        text += json_string_text(name);
        text += R"(,"value":)";
        text += json_string_text(value);
        text += '}';
    }
    text += ']';
    return text;
}

// The format version as a number, or the library's type error when it is not
// one. A version outside the 32-bit range is no version this reader knows.
std::optional<std::int32_t> format_version(const json& version) {
    if (!version.is_number() && !version.is_boolean())
        version.get<std::int32_t>();  // the library's type error
    try {
        return json_to_int32(version, "version");
    } catch (const json_content_error&) {
        return std::nullopt;
    }
}

std::unordered_set<std::string> id_set(const json& ids) {
    return ids.get<std::unordered_set<std::string>>();
}

// The settings come as value texts made while the document was parsed; the
// document holds a placeholder where they were, so that a cache without them
// fails here, after "last_update" and "ids", with the library's own error.
stored_settings read_cache(const json& cache, std::optional<settings_values>& settings) {
    stored_settings record;
    const std::int64_t seconds =
        json_to_int64(cache.at("last_update"), "last_update", -max_stored_seconds, max_stored_seconds);
    record.last_update = seconds * ticks_per_second;
    record.ids = id_set(cache.at("ids"));
    static_cast<void>(cache.at("settings"));
    record.settings = std::move(settings.value());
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

// Reads the steps in order into `update`; 0 after a complete read, 1 for an
// unknown version. Throws on any error, leaving the steps before it read.
int read_steps(document_with_settings parsed, storage_update& update) {
    json& document = parsed.document;
    const dismantle_on_exit dismantle(document);
    const auto version = format_version(document.at("version"));
    if (version != 1) {
        diagnostics::log_message(load_storage_tag,
                                 "Storage file version {} is not supported: nothing read from it, and the "
                                 "next save replaces it",
                                 document.at("version").dump());
        return 1;
    }
    if (document.contains("app_version")) update.app_version = document.at("app_version").get<std::string>();
    if (document.contains("cache")) {
        update.stored = read_cache(document.at("cache"), parsed.settings);
        log_dropped_names(load_storage_tag, parsed.dropped_names);
    }
    update.fields.emplace();
    if (document.contains("fields")) read_fields(document.at("fields"), *update.fields);
    return 0;
}

}  // namespace

std::optional<storage_document_pieces> storage_document_of(const module_data& data) {
    // The members in the order the JSON library sorts them: "app_version",
    // "cache", "fields", "version"; the same bytes as a compact dump.
    try {
        storage_document_pieces pieces;
        pieces.head = "{";
        if (data.app_version) {
            pieces.head += R"("app_version":)";
            pieces.head += json_string_text(*data.app_version);
            pieces.head += ',';
        }
        if (data.stored) {
            pieces.head += R"("cache":)";
            pieces.head += cache_text_before_settings(*data.stored);
            pieces.settings = &data.stored->settings;
            pieces.tail = "},";
        }
        pieces.tail += R"("fields":)";
        pieces.tail += fields_text(data.fields);
        pieces.tail += R"(,"version":1})";
        return pieces;
    } catch (const std::exception& e) {
        diagnostics::log_message(save_storage_tag, "Failed to serialize cache file: {}", e.what());
        return std::nullopt;
    }
}

int read_storage_document(std::string_view text, storage_update& update) {
    try {
        return read_steps(parse_with_settings(text, {"cache", "settings"}, false), update);
    } catch (const nlohmann::json::exception& e) {
        diagnostics::log_message(load_storage_tag, "{}", e.what());
    } catch (const json_content_error& e) {
        diagnostics::log_message(load_storage_tag, "{}", e.what());
    }
    return 1;
}

storage_update::~storage_update() = default;

void apply_storage_update(storage_update&& update, module_data& target) noexcept {
    if (update.app_version) target.app_version = std::move(update.app_version);
    if (update.stored) target.stored = std::move(update.stored);
    if (update.fields) target.fields = std::move(*update.fields);
}

}  // namespace splitrun
