#include <windows.h>

#include <cstdio>
#include <map>

#include "answer_explanation.hpp"
#include "cli_output.hpp"
#include "cli_status.hpp"
#include "console_output.hpp"
#include "explain_report.hpp"
#include "folder_commands.hpp"
#include "folder_files.hpp"
#include "storage_files.hpp"
#include "win_text.hpp"

namespace splitrun::cli {

namespace {

// The largest storage file the library reads; the CLI's small files are far smaller.
constexpr std::size_t storage_file_limit = 64u << 20;
constexpr std::size_t small_file_limit = 1u << 20;

std::optional<storage_facts> stored_facts(const file_read& storage) {
    if (!storage.content) return std::nullopt;
    return read_storage_facts(*storage.content);
}

config_hints folder_config(const std::wstring& folder, bool* exists = nullptr) {
    const file_read config = read_folder_file(folder_file(folder, config_file_name), small_file_limit);
    if (exists != nullptr) *exists = config.exists;
    return config.content ? read_config_hints(*config.content) : config_hints{};
}

// The overrides as they stand, for an edit: none when the file is invalid or
// unreadable, which an edit must not replace.
std::optional<overrides> overrides_to_edit(const overrides_state& state, int& code) {
    if (!state.exists) return overrides{};
    if (state.file) return state.file;
    print_error(state.path + " is invalid and stays as it is: " + state.problem +
                ". Mend it by hand, or remove it with `override clear`.");
    code = exit_code::invalid_file;
    return std::nullopt;
}

// Applies the edit; false (with the exit code set) when there is nothing to change.
bool edit_overrides(overrides& file, const options& given, int& code) {
    switch (given.override_what) {
        case override_action::set:
            file.set(given.name, given.override_value);
            return true;
        case override_action::remove:
            if (file.remove(given.name)) return true;
            print_error("\"" + given.name + "\" is not forced: nothing to remove");
            code = exit_code::not_found;
            return false;
        case override_action::ids:
            if (given.ids_choice == forced_ids::cloud)
                file.testcase_ids.reset();
            else
                file.testcase_ids = given.ids;
            return true;
        case override_action::mode:
            file.mode = *mode_from_name(given.mode);
            return true;
        case override_action::show:
        case override_action::clear:
            break;
    }
    return false;
}

dev_cloud::request_params request_of(const options& given, const std::wstring& folder,
                                     const std::optional<storage_facts>& stored) {
    const app_id_choice app_id =
        choose_app_id(given.app_id, folder_config(folder), remembered_app_id(folder));
    const std::optional<std::string> version =
        given.app_version ? given.app_version : (stored ? stored->app_version : std::nullopt);
    if (!app_id.app_id || !version)
        print_error(std::string("no application ") + (!app_id.app_id ? "id" : "version") +
                    " is known, and the library asks the cloud nothing without one: explained with the "
                    "request parameters known");
    dev_cloud::request_params params;
    if (app_id.app_id) params["app_id"] = *app_id.app_id;
    if (version) params["app_version"] = *version;
    // The library sends the stored fields, replaced by the ones set in this run.
    if (stored)
        for (const auto& [name, value] : stored->fields) params[name] = value;
    for (const request_field& field : given.fields) params[field.name] = field.value;
    return params;
}

}  // namespace

std::wstring folder_file(const std::wstring& folder, const char* name) {
    return folder + L"\\" + to_wide(name);
}

overrides_state read_folder_overrides(const std::wstring& folder) {
    return read_overrides_state(
        read_folder_file(folder_file(folder, overrides_file_name), max_overrides_file_bytes));
}

std::optional<std::string> remembered_app_id(const std::wstring& folder) {
    const file_read read = read_folder_file(folder_file(folder, cli_file_name), small_file_limit);
    return read.content ? read_remembered_app_id(*read.content) : std::nullopt;
}

void remember_app_id(const std::wstring& folder, const std::string& app_id) {
    if (remembered_app_id(folder) == app_id) return;
    std::string problem;
    if (!write_file_atomically(folder_file(folder, cli_file_name), remembered_app_id_file(app_id), problem))
        print_error("the application id is not remembered for later runs: " + problem);
}

int status_command(const options& given, const std::wstring& folder,
                   const std::optional<status_snapshot>& library, const std::string& library_problem) {
    status_facts facts;
    facts.storage_folder = to_utf8(folder);
    facts.storage = read_folder_file(folder_file(folder, storage_file_name), storage_file_limit);
    facts.stored = stored_facts(facts.storage);
    facts.config_path = to_utf8(folder_file(folder, config_file_name));
    facts.config = folder_config(folder, &facts.config_exists);
    facts.cli_file_path = to_utf8(folder_file(folder, cli_file_name));
    facts.app_id = choose_app_id(given.app_id, facts.config, remembered_app_id(folder));
    facts.interval_given = given.interval_ms;
    facts.overrides = read_folder_overrides(folder);
    facts.library = library;
    facts.library_problem = library_problem;
    print_result(format_status(facts, given.json));
    return exit_code::ok;
}

int fields_list_command(const options& given, const std::wstring& folder) {
    const file_read storage = read_folder_file(folder_file(folder, storage_file_name), storage_file_limit);
    if (!storage.exists) {
        print_result(format_fields(storage_facts{}, given.json));
        return exit_code::ok;
    }
    const std::optional<storage_facts> stored = stored_facts(storage);
    if (!stored || !stored->problem.empty()) {
        print_error("cannot list the fields of " + storage.path + ": " +
                    (stored ? stored->problem : storage.problem));
        return exit_code::environment;
    }
    print_result(format_fields(*stored, given.json));
    return exit_code::ok;
}

int fields_remove_command(settings_provider& provider, const options& given, const std::wstring& folder) {
    const std::wstring path = folder_file(folder, storage_file_name);
    const std::optional<storage_facts> before = stored_facts(read_folder_file(path, storage_file_limit));
    const auto holds = [&given](const std::optional<storage_facts>& stored) {
        if (!stored) return false;
        for (const auto& field : stored->fields)
            if (field.first == given.name) return true;
        return false;
    };
    if (!holds(before)) {
        print_error("no field \"" + given.name + "\" is stored in " + to_utf8(path) +
                    "; `fields list` lists them");
        return exit_code::not_found;
    }
    provider.set_storage_path(folder.c_str());
    provider.remove_field(given.name.c_str());
    if (holds(stored_facts(read_folder_file(path, storage_file_limit)))) {
        print_error("the library did not save " + to_utf8(path) + " without the field; --trace 2 logs why");
        return exit_code::environment;
    }
    print_error("removed the field \"" + given.name +
                "\"; a host that has this folder open still holds it and "
                "writes it back at its next save");
    const std::optional<storage_facts> after = stored_facts(read_folder_file(path, storage_file_limit));
    print_result(format_fields(after.value_or(storage_facts{}), given.json));
    return exit_code::ok;
}

int override_command(const options& given, const std::wstring& folder) {
    const std::wstring path = folder_file(folder, overrides_file_name);
    overrides_state state = read_folder_overrides(folder);
    int code = exit_code::ok;
    if (given.override_what == override_action::show) {
        if (state.exists && !state.file) {
            print_error(state.path + " is invalid, so the library ignores it whole: " + state.problem);
            return exit_code::invalid_file;
        }
        print_result(format_overrides(state, given.json));
        return exit_code::ok;
    }
    std::string problem;
    if (given.override_what == override_action::clear) {
        if (!remove_folder_file(path, problem)) {
            print_error(problem);
            return exit_code::environment;
        }
        print_error(state.exists ? "removed " + state.path
                                 : "no overrides: " + state.path + " did not exist");
        print_result(format_overrides(overrides_state{state.path, false, std::nullopt, {}}, given.json));
        return exit_code::ok;
    }
    std::optional<overrides> edited = overrides_to_edit(state, code);
    if (!edited) return code;
    if (!edit_overrides(*edited, given, code)) return code;
    const std::string text = write_overrides(*edited, problem);
    if (text.empty()) {
        print_error("the overrides are not written: " + problem);
        return exit_code::invalid_file;
    }
    if (!write_file_atomically(path, text, problem)) {
        print_error(problem);
        return exit_code::environment;
    }
    state.exists = true;
    state.file = std::move(edited);
    print_error("wrote " + state.path + ": " + overrides_summary(*state.file));
    print_result(format_overrides(state, given.json));
    return exit_code::ok;
}

int explain_command(const options& given, const std::wstring& folder) {
    const std::wstring answer_path = program_folder() + to_wide(dev_cloud::answer_file_name);
    const file_read answer = read_folder_file(answer_path, storage_file_limit);
    if (!answer.content) {
        print_error("explain works against the development cloud: " + answer.path +
                    (answer.exists ? " cannot be read: " + answer.problem
                                   : " does not exist (the development qvnc.dll answers from it)"));
        return exit_code::invalid_file;
    }
    const dev_cloud::read_result file = dev_cloud::read_answer_file(*answer.content);
    if (!file.file) {
        print_error(answer.path + " is invalid, so the development cloud fails every request: " + file.error);
        return exit_code::invalid_file;
    }
    const file_read storage = read_folder_file(folder_file(folder, storage_file_name), storage_file_limit);
    const dev_cloud::request_params params = request_of(given, folder, stored_facts(storage));
    const dev_cloud::setting_explanation explained =
        dev_cloud::explain_setting(*file.file, params, given.name);
    if (const overrides_state forced = read_folder_overrides(folder); forced.file) {
        if (const std::string* value = forced.file->find(given.name))
            print_error("the reads show " + given.name + " = " + *value + " from " + forced.path + " (mode " +
                        mode_name(forced.file->mode) + "), not the cloud's value explained here");
    }
    if (!explained.value) {
        print_error("the development cloud gives this client no setting \"" + given.name + "\" (" +
                    answer.path + ")");
        return exit_code::not_found;
    }
    print_result(format_explanation(given.name, explained, params, given.json));
    return exit_code::ok;
}

}  // namespace splitrun::cli
