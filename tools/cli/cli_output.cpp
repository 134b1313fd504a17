#include "cli_output.hpp"

#include <algorithm>

#include "bounded_json.hpp"
#include "overridden_reads.hpp"

namespace splitrun::cli {

namespace {

nlohmann::json value_of(const std::string& value_text) {
    return json_value_of(value_text);
}

std::string line_of(const nlohmann::json& document) {
    return json_line(document);
}

std::string marker(value_origin origin) {
    switch (origin) {
        case value_origin::override_file:
            return "  [override]";
        case value_origin::stored_after_failed_refresh:
            return "  [stored after a failed refresh]";
        case value_origin::cloud:
        case value_origin::stored:
            break;
    }
    return {};
}

std::string joined(const std::vector<std::string>& texts) {
    std::string line;
    for (const std::string& text : texts) line += (line.empty() ? "" : ", ") + text;
    return line;
}

std::string update_json(const update_stamp& stamp, const settings_changes& changes) {
    nlohmann::json line = {{"update", stamp.number},
                           {"at", stamp.utc_time},
                           {"added", nlohmann::json::object()},
                           {"changed", nlohmann::json::object()},
                           {"removed", nlohmann::json::object()},
                           {"entered", changes.entered},
                           {"left", changes.left}};
    for (const auto& setting : changes.added) line["added"][setting.name] = value_of(setting.value);
    for (const auto& setting : changes.changed)
        line["changed"][setting.name] = {{"before", value_of(setting.before)},
                                         {"after", value_of(setting.after)}};
    for (const auto& setting : changes.removed) line["removed"][setting.name] = value_of(setting.value);
    return line_of(line);
}

std::string update_text(const update_stamp& stamp, const settings_changes& changes) {
    std::string text = "update " + std::to_string(stamp.number) + " at " + stamp.local_time;
    if (changes.empty()) return text + ": no change\n";
    text += "\n";
    for (const auto& setting : changes.added) text += "  + " + setting.name + " = " + setting.value + "\n";
    for (const auto& setting : changes.changed)
        text += "  ~ " + setting.name + " = " + setting.after + " (was " + setting.before + ")\n";
    for (const auto& setting : changes.removed)
        text += "  - " + setting.name + " (was " + setting.value + ")\n";
    if (!changes.entered.empty()) text += "  test cases entered: " + joined(changes.entered) + "\n";
    if (!changes.left.empty()) text += "  test cases left: " + joined(changes.left) + "\n";
    return text;
}

nlohmann::json version_json(const file_version& file) {
    nlohmann::json entry = {{"path", file.path}, {"version", nullptr}};
    if (file.version)
        entry["version"] = *file.version;
    else
        entry["problem"] = file.problem;
    return entry;
}

std::string version_text(const char* name, const file_version& file) {
    if (file.version) return std::string(name) + " " + *file.version + " (" + file.path + ")\n";
    return std::string(name) + ": " + file.problem + "\n";
}

}  // namespace

nlohmann::json json_value_of(const std::string& value_text) {
    try {
        return tools::parse_bounded_json(value_text);
    } catch (const nlohmann::json::exception&) {
    } catch (const tools::json_too_deep&) {
    }
    return value_text;
}

// A byte sequence that is not UTF-8 (which no value text of the library
// holds) is replaced rather than refused.
std::string json_line(const nlohmann::json& document) {
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string format_sourced_value(const sourced_setting& setting, bool json) {
    if (!json) return setting.value + marker(setting.origin) + "\n";
    return line_of({{"name", setting.name},
                    {"value", value_of(setting.value)},
                    {"source", origin_name(setting.origin)}});
}

std::string format_sourced_values(const std::vector<sourced_setting>& settings, bool json) {
    if (!json) {
        std::string text;
        for (const auto& setting : settings)
            text += setting.name + " = " + setting.value + marker(setting.origin) + "\n";
        return text;
    }
    nlohmann::json values = nlohmann::json::object();
    nlohmann::json sources = nlohmann::json::object();
    for (const auto& setting : settings) {
        values[setting.name] = value_of(setting.value);
        sources[setting.name] = origin_name(setting.origin);
    }
    return line_of({{"settings", values}, {"sources", sources}});
}

std::string format_sourced_ids(const sourced_ids& ids, value_origin library_origin, bool json) {
    std::vector<std::string> sorted = ids.ids;
    std::sort(sorted.begin(), sorted.end());  // the library keeps no order among test cases
    const value_origin origin = ids.forced ? value_origin::override_file : library_origin;
    if (json) return line_of({{"ids", sorted}, {"source", origin_name(origin)}});
    std::string text;
    for (const std::string& id : sorted) text += id + marker(origin) + "\n";
    return text;
}

std::string format_value(const std::string& name, const std::string& value_text, bool json) {
    if (!json) return value_text + "\n";
    return line_of({{"name", name}, {"value", value_of(value_text)}});
}

std::string format_values(const std::vector<setting_text>& settings, bool json) {
    if (!json) {
        std::string text;
        for (const auto& [name, value] : settings) text += name + " = " + value + "\n";
        return text;
    }
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, value] : settings) object[name] = value_of(value);
    return line_of({{"settings", object}});
}

std::string format_ids(std::vector<std::string> ids, bool json) {
    std::sort(ids.begin(), ids.end());  // the library keeps no order among test cases
    if (json) return line_of({{"ids", ids}});
    std::string text;
    for (const std::string& id : ids) text += id + "\n";
    return text;
}

std::string format_update(const update_stamp& stamp, const settings_changes& changes, bool json) {
    return json ? update_json(stamp, changes) : update_text(stamp, changes);
}

std::string format_versions(const file_version& cli, const file_version& library, bool json) {
    if (json) return line_of({{"splitrun-cli", version_json(cli)}, {"splitrun.dll", version_json(library)}});
    return version_text("splitrun-cli", cli) + version_text("splitrun.dll", library);
}

}  // namespace splitrun::cli
