// splitrun-cli: a host program that asks splitrun.dll, lying beside it, for
// settings and test cases. Built on the public header only.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <splitrun/settings_status.hpp>
#include <string>
#include <vector>

#include "cli_options.hpp"
#include "cli_output.hpp"
#include "cli_status.hpp"
#include "commands.hpp"
#include "console_output.hpp"
#include "folder_commands.hpp"
#include "provider_session.hpp"
#include "storage_files.hpp"
#include "trace_file_for_run.hpp"
#include "win_text.hpp"

namespace {

using namespace splitrun::cli;

// The folder as an absolute wide path, made when it does not exist yet.
int prepare_storage(const options& given, std::wstring& folder) {
    const std::wstring requested = given.storage ? to_wide(*given.storage) : std::wstring(L".");
    if (requested.empty()) {
        print_error("--storage needs a folder name in UTF-8");
        return exit_code::usage;
    }
    std::wstring full(32768, L'\0');
    const DWORD length =
        GetFullPathNameW(requested.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) {
        print_error("the storage folder " + to_utf8(requested) +
                    " is no usable path: " + system_message(GetLastError()));
        return exit_code::environment;
    }
    full.resize(length);
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(full.c_str(), nullptr)) {
        print_error("cannot make the storage folder " + to_utf8(full) + ": " +
                    system_message(GetLastError()));
        return exit_code::environment;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        print_error("the storage folder " + to_utf8(full) + " is a file");
        return exit_code::environment;
    }
    folder = full;
    return exit_code::ok;
}

int configure(splitrun::settings_provider& provider, const options& given, const std::wstring& folder,
              const app_id_choice& app_id) {
    provider.set_storage_path(folder.c_str());
    // An id of splitrun_config.json is the library's to read; the others are set.
    if (app_id.origin == app_id_origin::option || app_id.origin == app_id_origin::remembered)
        provider.set_app_id(app_id.app_id->c_str());
    if (given.app_version) {
        const std::int32_t status = provider.set_app_version(given.app_version->c_str());
        if (status != splitrun::status::ok) {
            status_context context;
            context.during = step::set_app_version;
            context.app_version = *given.app_version;
            print_error(describe_status(status, context));
            return exit_code_for(status, step::set_app_version);
        }
    }
    for (const request_field& field : given.fields)
        provider.set_field(field.name.c_str(), field.value.c_str());
    if (given.interval_ms) provider.set_update_interval(*given.interval_ms);
    return exit_code::ok;
}

// Read before the library reads the same files, so that a refresh failure can
// be put down to a missing application id or version.
run_facts learn_facts(const options& given, const std::wstring& folder, app_id_choice& app_id) {
    run_facts facts;
    facts.storage_folder = to_utf8(folder);
    const std::wstring prefix = folder + L"\\";
    if (const auto config = read_small_file(prefix + to_wide(config_file_name)))
        facts.config = read_config_hints(*config);
    std::optional<std::string> stored_version;
    if (const auto storage = read_small_file(prefix + to_wide(storage_file_name)))
        stored_version = read_stored_app_version(*storage);
    app_id = choose_app_id(given.app_id, facts.config, remembered_app_id(folder));
    facts.app_id_missing = app_id.origin == app_id_origin::none;
    facts.app_version_missing = !given.app_version && !stored_version;
    facts.override_file = read_folder_overrides(folder);
    return facts;
}

void tell_overrides(const run_facts& facts) {
    const std::string notice = overrides_notice(facts.override_file);
    if (notice.empty()) return;
    print_error(notice);
    if (facts.local_only()) print_error("local_only: the cloud is not asked; forced and stored values serve");
}

// The folder's facts with the library's own status once it has read the
// folder (no refresh: status asks the cloud nothing). A library that cannot
// be had still leaves the folder's facts to show.
int status_with_library(splitrun::settings_provider& provider, const options& given,
                        const std::wstring& folder) {
    app_id_choice app_id;
    (void)learn_facts(given, folder, app_id);
    if (const int code = configure(provider, given, folder, app_id); code != exit_code::ok) return code;
    splitrun::settings_status* status = splitrun::status_interface_of(provider);
    splitrun::status_snapshot snapshot;
    if (status == nullptr)
        return status_command(given, folder, std::nullopt, "this splitrun.dll has no status interface");
    if (const std::int32_t got = status->get_status(snapshot); got != splitrun::status::ok)
        return status_command(given, folder, std::nullopt,
                              "get_status failed with status " + std::to_string(got));
    return status_command(given, folder, snapshot, {});
}

int run_with_library(const options& given, const std::wstring& folder) {
    provider_session session;
    std::string message;
    if (const int code = session.open(message); code != exit_code::ok) {
        if (given.what == command::status) {
            status_command(given, folder, std::nullopt, message);
        } else {
            print_error(message);
        }
        return code;
    }
    if (given.what == command::fields) return fields_remove_command(session.provider(), given, folder);
    if (given.what == command::status) return status_with_library(session.provider(), given, folder);
    app_id_choice app_id;
    const run_facts facts = learn_facts(given, folder, app_id);
    if (const int code = configure(session.provider(), given, folder, app_id); code != exit_code::ok)
        return code;
    if (app_id.origin == app_id_origin::option) remember_app_id(folder, *app_id.app_id);
    tell_overrides(facts);
    return run_command(session.provider(), given, facts);
}

// The commands that read and write the folder's files themselves.
bool works_without_library(const options& given) {
    return given.what == command::override_file || given.what == command::explain ||
           (given.what == command::fields && given.fields_what == fields_action::list);
}

int run_without_library(const options& given, const std::wstring& folder) {
    switch (given.what) {
        case command::override_file:
            return override_command(given, folder);
        case command::explain:
            return explain_command(given, folder);
        default:
            return fields_list_command(given, folder);
    }
}

void tell_log_file(const trace_file_for_run& trace) {
    const trace_file_for_run::log_file log = trace.log_file_of_this_run();
    if (log.exists)
        print_error("log: " + to_utf8(log.path) + " (splitrun-logread prints it as text)");
    else
        print_error("no log file was written; the library would have written " + to_utf8(log.path));
}

int run(const options& given) {
    // Declared first, so that the file goes only after the library is unloaded.
    trace_file_for_run trace;
    if (given.trace_level) {
        std::string message;
        const bool ready = trace.write(*given.trace_level, message);
        if (!message.empty()) print_error(message);
        if (!ready) return exit_code::environment;
    }
    std::wstring folder;
    if (const int code = prepare_storage(given, folder); code != exit_code::ok) return code;
    const int code =
        works_without_library(given) ? run_without_library(given, folder) : run_with_library(given, folder);
    if (given.trace_level && (*given.trace_level & 2) != 0) tell_log_file(trace);
    return code;
}

// The versions of this program and of the splitrun.dll it loads, read from
// their files without loading the library.
int print_versions(const options& given) {
    file_version cli{to_utf8(program_path()), {}, {}};
    cli.version = read_file_version(program_path(), cli.problem);
    const std::wstring library_path = program_folder() + L"splitrun.dll";
    file_version library{to_utf8(library_path), {}, {}};
    library.version = read_file_version(library_path, library.problem);
    std::fputs(format_versions(cli, library, given.json).c_str(), stdout);
    return library.version ? exit_code::ok : exit_code::library_missing;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const utf8_console console;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(to_utf8(argv[i]));
    const parse_result parsed = parse_arguments(arguments);
    if (!parsed.parsed) {
        print_error(parsed.error + "; splitrun-cli --help shows the usage");
        return exit_code::usage;
    }
    if (parsed.parsed->what == command::help) {
        std::fputs(usage_text(), stdout);
        return exit_code::ok;
    }
    try {
        if (parsed.parsed->what == command::version) return print_versions(*parsed.parsed);
        return run(*parsed.parsed);
    } catch (const std::exception& error) {
        print_error(std::string("unexpected failure: ") + error.what());
        return exit_code::failure;
    }
}
