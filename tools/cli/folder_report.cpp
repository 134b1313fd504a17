#include "folder_report.hpp"

#include <nlohmann/json.hpp>

#include "cli_output.hpp"

namespace splitrun::cli {

namespace {

using nlohmann::json;

json optional_json(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

const char* app_id_origin_name(app_id_origin origin) {
    switch (origin) {
        case app_id_origin::option:
            return "option";
        case app_id_origin::config_file:
            return "config";
        case app_id_origin::remembered:
            return "remembered";
        case app_id_origin::none:
            break;
    }
    return nullptr;
}

std::string app_id_text(const status_facts& facts) {
    const app_id_choice& chosen = facts.app_id;
    switch (chosen.origin) {
        case app_id_origin::option:
            return *chosen.app_id + " (--app-id)";
        case app_id_origin::config_file:
            return *chosen.app_id + " (\"app_id\" of " + facts.config_path + ")";
        case app_id_origin::remembered:
            return *chosen.app_id + " (remembered by splitrun-cli in " + facts.cli_file_path + ")";
        case app_id_origin::none:
            break;
    }
    return "none: give --app-id once, or put \"app_id\" into " + facts.config_path;
}

std::optional<std::int32_t> interval_ms(const status_facts& facts, const char*& source) {
    source = nullptr;
    if (facts.interval_given) {
        source = "option";
        return static_cast<std::int32_t>(*facts.interval_given);
    }
    if (facts.config.update_interval_ms && *facts.config.update_interval_ms > 0) {
        source = "config";
        return facts.config.update_interval_ms;
    }
    return std::nullopt;
}

std::string request_thread_text(const status_facts& facts) {
    const char* source = nullptr;
    const auto interval = interval_ms(facts, source);
    std::string text;
    if (interval)
        text = "refreshes every " + std::to_string(*interval) + " ms (" +
               (std::string(source) == "option" ? std::string("--interval")
                                                : "\"update_interval\" of " + facts.config_path) +
               ")";
    else
        text =
            "no update interval: once settings are stored it does not refresh on its own, and it retries a "
            "failed first update after 24 hours";
    text += "; request time-out " +
            std::to_string(facts.config.request_timeout_ms.value_or(library_request_timeout_ms)) + " ms";
    if (facts.config.request_max_delay_s)
        text += "; first request after a random " +
                std::to_string(facts.config.request_min_delay_s.value_or(0)) + " to " +
                std::to_string(*facts.config.request_max_delay_s) + " s";
    return text;
}

std::string storage_text(const status_facts& facts) {
    std::string text = "storage file:   " + facts.storage.path + "\n";
    if (!facts.storage.exists) return text + "  none yet: nothing was stored in this folder\n";
    if (!facts.stored) return text + "  unreadable: " + facts.storage.problem + "\n";
    const storage_facts& stored = *facts.stored;
    if (!stored.problem.empty()) return text + "  not loaded: " + stored.problem + "\n";
    if (stored.has_answer) {
        text += "  last update:  " + utc_text(stored.last_update_seconds.value_or(0)) + "\n";
        std::string ids;
        for (const std::string& id : stored.ids) ids += (ids.empty() ? "" : ", ") + id;
        text += "  settings:     " + std::to_string(stored.settings) +
                "; test cases: " + (ids.empty() ? std::string("none") : ids) + "\n";
    } else {
        text += "  no answer stored yet\n";
    }
    text += "  app version:  " + stored.app_version.value_or("none stored") + "\n";
    return text;
}

json storage_json(const status_facts& facts) {
    json file = {{"path", facts.storage.path},
                 {"exists", facts.storage.exists},
                 {"problem", nullptr},
                 {"last_update", nullptr},
                 {"last_update_seconds", nullptr},
                 {"app_version", nullptr},
                 {"settings", 0},
                 {"ids", json::array()}};
    if (!facts.storage.exists) return file;
    if (!facts.stored) {
        file["problem"] = facts.storage.problem;
        return file;
    }
    const storage_facts& stored = *facts.stored;
    if (!stored.problem.empty()) {
        file["problem"] = stored.problem;
        return file;
    }
    if (stored.last_update_seconds) {
        file["last_update"] = utc_text(*stored.last_update_seconds);
        file["last_update_seconds"] = *stored.last_update_seconds;
    }
    file["app_version"] = optional_json(stored.app_version);
    file["settings"] = stored.settings;
    file["ids"] = stored.ids;
    return file;
}

json fields_json(const storage_facts& stored) {
    json fields = json::object();
    for (const auto& [name, value] : stored.fields) fields[name] = value;
    return fields;
}

std::string fields_text(const std::optional<storage_facts>& stored) {
    if (!stored || stored->fields.empty()) return "none stored";
    std::string text;
    for (const auto& [name, value] : stored->fields)
        text += (text.empty() ? "" : ", ") + name + " = " + value;
    return text;
}

json overrides_json(const overrides_state& state) {
    json entry = {{"path", state.path}, {"state", "none"}, {"problem", nullptr}};
    if (!state.exists) return entry;
    if (!state.file) {
        entry["state"] = "invalid";
        entry["problem"] = state.problem;
        return entry;
    }
    entry["state"] = "active";
    entry["mode"] = mode_name(state.file->mode);
    entry["settings"] = state.file->settings.size();
    entry["ids_forced"] = state.file->testcase_ids.has_value();
    return entry;
}

std::string overrides_text(const overrides_state& state) {
    if (!state.exists) return "none (" + state.path + " does not exist)";
    if (!state.file) return "ignored, the file is invalid: " + state.problem;
    return overrides_summary(*state.file) + " (" + state.path + ")";
}

}  // namespace

overrides_state read_overrides_state(const file_read& read) {
    overrides_state state;
    state.path = read.path;
    state.exists = read.exists;
    if (!read.exists) return state;
    if (!read.content) {
        state.problem = "it cannot be read: " + read.problem;
        return state;
    }
    overrides_read parsed = read_overrides(*read.content);
    state.file = std::move(parsed.file);
    state.problem = std::move(parsed.error);
    return state;
}

std::string overrides_notice(const overrides_state& state) {
    if (!state.exists) return {};
    if (!state.file) return "overrides ignored: " + state.path + " is invalid (" + state.problem + ")";
    return "overrides active from " + state.path + ": " + overrides_summary(*state.file);
}

app_id_choice choose_app_id(const std::optional<std::string>& given, const config_hints& config,
                            const std::optional<std::string>& remembered) {
    if (given) return {given, app_id_origin::option};
    if (config.app_id) return {config.app_id, app_id_origin::config_file};
    if (remembered) return {remembered, app_id_origin::remembered};
    return {};
}

namespace {

const char* file_outcome_name(std::int32_t outcome) {
    switch (outcome) {
        case file_outcome::none:
            return "not tried";
        case file_outcome::done:
            return "done";
        case file_outcome::absent:
            return "absent";
        case file_outcome::partly:
            return "partly";
        case file_outcome::failed:
            return "failed";
        default:
            return "unknown";
    }
}

const char* library_state_name(std::int32_t state) {
    switch (state) {
        case library_state::not_loaded:
            return "not loaded";
        case library_state::loaded:
            return "loaded";
        case library_state::refused:
            return "refused";
        default:
            return "unknown";
    }
}

const char* overrides_state_name(std::int32_t state) {
    switch (state) {
        case splitrun::overrides_state::not_in_this_build:
            return "not in this build";
        case splitrun::overrides_state::not_allowed:
            return "not allowed";
        case splitrun::overrides_state::none:
            return "none";
        case splitrun::overrides_state::invalid:
            return "invalid";
        case splitrun::overrides_state::active:
            return "active";
        default:
            return "unknown";
    }
}

json file_json(std::int32_t outcome, std::uint32_t error, const string& reason) {
    return {{"outcome", file_outcome_name(outcome)}, {"system_error", error}, {"reason", reason.GetText()}};
}

json library_json(const status_facts& facts) {
    if (!facts.library) return {{"problem", facts.library_problem}};
    const status_snapshot& s = *facts.library;
    const auto time_or_null = [](std::int64_t ms) { return ms != 0 ? json(ms) : json(nullptr); };
    return {{"state", provider_state_text(s.state)},
            {"last_success_ms", time_or_null(s.last_success_time)},
            {"last_failure",
             {{"time_ms", time_or_null(s.last_failure_time)},
              {"status", s.last_failure_status},
              {"reason", s.last_failure_reason.GetText()}}},
            {"storage_load", file_json(s.storage_load, s.storage_load_error, s.storage_load_reason)},
            {"storage_save", file_json(s.storage_save, s.storage_save_error, s.storage_save_reason)},
            {"storage_folder", s.storage_folder.GetText()},
            {"cloud_library", library_state_name(s.cloud_library)},
            {"cloud_up", s.cloud_up != 0},
            {"event_library",
             {{"state", library_state_name(s.event_library)}, {"reason", s.event_library_reason.GetText()}}},
            {"overrides",
             {{"state", overrides_state_name(s.overrides)},
              {"settings_forced", s.overridden_settings},
              {"ids_forced", s.testcase_ids_forced != 0}}}};
}

std::string library_text(const status_facts& facts) {
    if (!facts.library) return "library:        not asked: " + facts.library_problem + "\n";
    const status_snapshot& s = *facts.library;
    std::string text = "library:        " + std::string(provider_state_text(s.state)) +
                       "; storage file read: " + file_outcome_name(s.storage_load);
    if (*s.storage_load_reason.GetText() != '\0')
        text += std::string(" (") + s.storage_load_reason.GetText() + ")";
    text += std::string("; cloud ") + (s.cloud_up != 0 ? "up" : "down") + "; event library " +
            library_state_name(s.event_library) + "; overrides " + overrides_state_name(s.overrides) + "\n";
    if (s.last_failure_time != 0)
        text += std::string("last failure:   ") + s.last_failure_reason.GetText() + "\n";
    return text;
}

}  // namespace

std::string format_status(const status_facts& facts, bool json_form) {
    if (json_form) {
        const char* source = nullptr;
        const auto interval = interval_ms(facts, source);
        json thread = {
            {"update_interval_ms", interval ? json(*interval) : json(nullptr)},
            {"interval_source", source ? json(source) : json(nullptr)},
            {"request_timeout_ms", facts.config.request_timeout_ms.value_or(library_request_timeout_ms)},
            {"first_request_delay_s", nullptr}};
        if (facts.config.request_max_delay_s)
            thread["first_request_delay_s"] = {{"min", facts.config.request_min_delay_s.value_or(0)},
                                               {"max", *facts.config.request_max_delay_s}};
        const char* origin = app_id_origin_name(facts.app_id.origin);
        return json_line({{"storage_folder", facts.storage_folder},
                          {"storage_file", storage_json(facts)},
                          {"app_id",
                           {{"value", optional_json(facts.app_id.app_id)},
                            {"source", origin ? json(origin) : json(nullptr)}}},
                          {"fields", facts.stored ? fields_json(*facts.stored) : json::object()},
                          {"overrides", overrides_json(facts.overrides)},
                          {"request_thread", thread},
                          {"library", library_json(facts)}});
    }
    return "storage folder: " + facts.storage_folder + "\n" + storage_text(facts) +
           "application id: " + app_id_text(facts) + "\n" + "fields:         " + fields_text(facts.stored) +
           "\n" + "overrides:      " + overrides_text(facts.overrides) + "\n" +
           "request thread: " + request_thread_text(facts) + "\n" + library_text(facts);
}

std::string format_fields(const storage_facts& stored, bool json_form) {
    if (json_form) return json_line({{"fields", fields_json(stored)}});
    std::string text;
    for (const auto& [name, value] : stored.fields) text += name + " = " + value + "\n";
    return text;
}

std::string format_overrides(const overrides_state& state, bool json_form) {
    if (json_form) {
        nlohmann::ordered_json document = nullptr;
        if (state.file) document = overrides_document(*state.file);
        return json_line({{"path", state.path}, {"overrides", json::parse(document.dump())}});
    }
    if (!state.file) return "no overrides: " + state.path + " does not exist\n";
    const overrides& file = *state.file;
    std::string text = "overrides from " + state.path + "\n";
    text += "mode: " + std::string(mode_name(file.mode)) + "\n";
    text += "settings:" + std::string(file.settings.empty() ? " none\n" : "\n");
    for (const auto& [name, value] : file.settings) text += "  " + name + " = " + value + "\n";
    if (!file.testcase_ids) return text + "test cases: not forced\n";
    std::string ids;
    for (const std::string& id : *file.testcase_ids) ids += (ids.empty() ? "" : ", ") + id;
    return text + "test cases: forced: " + (ids.empty() ? std::string("none") : ids) + "\n";
}

}  // namespace splitrun::cli
