// splitrun-cli's command line, and what it tells about each status.
#include "cli_options.hpp"

#include <gtest/gtest.h>

#include <splitrun/settings_provider.hpp>

#include "cli_status.hpp"

namespace {

namespace cli = splitrun::cli;
namespace status = splitrun::status;
using arguments = std::vector<std::string>;

cli::options parsed(const arguments& given) {
    const cli::parse_result result = cli::parse_arguments(given);
    EXPECT_TRUE(result.parsed.has_value()) << result.error;
    return result.parsed.value_or(cli::options{});
}

TEST(cli_arguments, reads_every_option_before_or_after_the_command) {
    const cli::options read =
        parsed({"--storage", "C:\\data\\s", "values", "--app-id", "shop", "--app-version", "1.2.3",
                "--anon-id", "u1", "--field", "locale=de=AT", "--field", "anon_id=u2", "--timeout", "250",
                "--interval=60000", "--cached", "--trace", "3"});
    EXPECT_EQ(read.what, cli::command::values);
    EXPECT_EQ(read.storage, "C:\\data\\s");
    EXPECT_EQ(read.app_id, "shop");
    EXPECT_EQ(read.app_version, "1.2.3");
    ASSERT_EQ(read.fields.size(), 3u);
    EXPECT_EQ(read.fields[0].name, "anon_id");
    EXPECT_EQ(read.fields[0].value, "u1");
    EXPECT_EQ(read.fields[1].name, "locale");
    EXPECT_EQ(read.fields[1].value, "de=AT");  // only the first "=" separates
    EXPECT_EQ(read.fields[2].value, "u2");     // kept in order: the later one wins in the library
    EXPECT_EQ(read.timeout_ms, 250u);
    EXPECT_EQ(read.interval_ms, 60000u);
    EXPECT_TRUE(read.cached);
    EXPECT_EQ(read.trace_level, 3);
    EXPECT_FALSE(read.watch_seconds.has_value());
}

TEST(cli_arguments, reads_each_command_with_its_operands) {
    struct command_case {
        arguments given;
        cli::command what;
        std::string name;
    };
    const command_case cases[] = {
        {{"get", "theme"}, cli::command::get, "theme"},
        {{"get", "--", "-dashed-name"}, cli::command::get, "-dashed-name"},
        {{"ids", "--storage=s"}, cli::command::ids, ""},
        {{"watch", "--for", "3"}, cli::command::watch, ""},
        {{"help"}, cli::command::help, ""},
        {{"--help"}, cli::command::help, ""},
        {{"values", "-h", "--bogus-after-help-is-not-read"}, cli::command::help, ""},
        {{"--version"}, cli::command::version, ""},
        {{"--json", "--version"}, cli::command::version, ""},
    };
    for (const command_case& c : cases) {
        SCOPED_TRACE(c.given.front());
        const cli::options read = parsed(c.given);
        EXPECT_EQ(read.what, c.what);
        EXPECT_EQ(read.name, c.name);
    }
    EXPECT_EQ(parsed({"watch", "--for", "3"}).watch_seconds, 3u);
    EXPECT_FALSE(parsed({"ids"}).json);
    for (const char* command : {"get", "values", "ids", "watch"}) {
        SCOPED_TRACE(command);
        arguments given = {command, "--json"};
        if (std::string(command) == "get") given.push_back("theme");
        EXPECT_TRUE(parsed(given).json);
    }
    EXPECT_EQ(parsed({"values", "--field", "empty="}).fields.at(0).value, "");
    EXPECT_EQ(parsed({"values", "--timeout", "4294967295"}).timeout_ms, 4294967295u);
}

TEST(cli_arguments, reads_the_folder_commands_and_their_operands) {
    const cli::options set = parsed({"override", "set", "theme", R"( { "a" : [1, 2] } )", "--storage", "s"});
    EXPECT_EQ(set.what, cli::command::override_file);
    EXPECT_EQ(set.override_what, cli::override_action::set);
    EXPECT_EQ(set.name, "theme");
    EXPECT_EQ(set.override_value, R"({"a":[1,2]})") << "kept as compact JSON";
    EXPECT_EQ(parsed({"override", "set", "limit", "-1"}).override_value, "-1")
        << "a negative number is no option";

    const cli::options ids = parsed({"override", "ids", "qa_1", "qa_2"});
    EXPECT_EQ(ids.override_what, cli::override_action::ids);
    EXPECT_EQ(ids.ids, (std::vector<std::string>{"qa_1", "qa_2"}));
    EXPECT_EQ(ids.ids_choice, cli::forced_ids::given);
    EXPECT_EQ(parsed({"override", "ids", "--none"}).ids_choice, cli::forced_ids::none);
    EXPECT_EQ(parsed({"override", "ids", "--cloud"}).ids_choice, cli::forced_ids::cloud);

    struct action_case {
        arguments given;
        cli::override_action action;
        std::string name;
    };
    const action_case actions[] = {
        {{"override", "show", "--json"}, cli::override_action::show, ""},
        {{"override", "remove", "theme"}, cli::override_action::remove, "theme"},
        {{"override", "mode", "local_only"}, cli::override_action::mode, ""},
        {{"override", "clear"}, cli::override_action::clear, ""},
    };
    for (const action_case& c : actions) {
        SCOPED_TRACE(c.given[1]);
        const cli::options read = parsed(c.given);
        EXPECT_EQ(read.override_what, c.action);
        EXPECT_EQ(read.name, c.name);
    }
    EXPECT_EQ(parsed({"override", "mode", "remote_over_local"}).mode, "remote_over_local");

    EXPECT_EQ(parsed({"status", "--json"}).what, cli::command::status);
    EXPECT_EQ(parsed({"fields", "list"}).fields_what, cli::fields_action::list);
    const cli::options remove = parsed({"fields", "remove", "locale"});
    EXPECT_EQ(remove.fields_what, cli::fields_action::remove);
    EXPECT_EQ(remove.name, "locale");
    const cli::options explain = parsed({"explain", "theme", "--anon-id", "alice"});
    EXPECT_EQ(explain.what, cli::command::explain);
    EXPECT_EQ(explain.name, "theme");
    EXPECT_TRUE(parsed({"get", "theme", "--stored-fallback"}).stored_fallback);
}

TEST(cli_arguments, refuses_bad_input_with_a_message_naming_it) {
    struct error_case {
        arguments given;
        const char* error;
    };
    const error_case cases[] = {
        {{}, "no command given"},
        {{"--cached"}, "no command given"},
        {{"fetch"}, "unknown command \"fetch\""},
        {{"get"}, "get needs the name of a setting"},
        {{"values", "extra"}, "unexpected argument \"extra\""},
        {{"get", "a", "b"}, "unexpected argument \"b\""},
        {{"values", "--storage"}, "--storage needs a value"},
        {{"values", "--bogus"}, "unknown option --bogus"},
        {{"values", "--timeout", "12x"}, "--timeout takes a whole number from 0 to 4294967295, not \"12x\""},
        {{"values", "--timeout", "4294967296"}, "--timeout takes a whole number"},
        {{"values", "--timeout", "-1"}, "--timeout takes a whole number"},
        {{"values", "--interval", ""}, "--interval takes a whole number"},
        {{"watch", "--for", "0"}, "--for takes a whole number from 1"},
        {{"values", "--for", "5"}, "--for applies to watch only"},
        {{"watch", "--cached"}, "--cached does not apply to watch"},
        {{"values", "--field", "novalue"}, "--field takes NAME=VALUE, not \"novalue\""},
        {{"values", "--field", "=v"}, "--field takes NAME=VALUE"},
        {{"values", "--trace", "4"}, "--trace takes 1 (debugger output), 2 (log file) or 3 (both)"},
        {{"values", "--trace", "0"}, "--trace takes 1"},
        {{"values", "--app-id", "a", "--app-id", "b"}, "--app-id is given more than once"},
        {{"values", "--timeout", "1", "--timeout=2"}, "--timeout is given more than once"},
        {{"values", "--cached=yes"}, "--cached takes no value"},
        {{"ids", "--json", "--json"}, "--json is given more than once"},
        {{"--version", "values"}, "--version takes no command"},
        {{"--version", "--cached"}, "--version takes no option but --json"},
        {{"override"}, "override needs show, set, remove, ids, mode or clear"},
        {{"override", "drop"}, "override takes show, set, remove, ids, mode or clear, not \"drop\""},
        {{"override", "set", "theme"}, "override set needs NAME and a JSON value"},
        {{"override", "set", "theme", "dark"}, "override set takes one JSON value, not \"dark\""},
        {{"override", "set", "theme", "\"a\"", "extra"}, "unexpected argument \"extra\""},
        {{"override", "remove"}, "override remove needs the name of a setting"},
        {{"override", "mode", "local"},
         "override mode takes local_over_remote, remote_over_local or local_only"},
        {{"override", "ids"}, "override ids takes the ids to force, or --none"},
        {{"override", "ids", "qa", "--none"}, "override ids takes the ids to force"},
        {{"override", "ids", "--none", "--cloud"}, "--none and --cloud are given together"},
        {{"values", "--none"}, "--none and --cloud apply to override ids only"},
        {{"fields"}, "fields needs list or remove NAME"},
        {{"fields", "drop"}, "fields takes list or remove NAME"},
        {{"fields", "remove"}, "fields remove needs the name of a field"},
        {{"explain"}, "explain needs the name of a setting"},
        {{"status", "--cached"}, "--cached applies to get, values and ids only"},
        {{"values", "--stored-fallback"}, "--stored-fallback applies to get only"},
        {{"get", "a", "--stored-fallback", "--cached"}, "--stored-fallback and --cached exclude each other"},
        {{"override", "show", "--trace", "2"}, "--trace applies to the commands that load the library"},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.error);
        const cli::parse_result result = cli::parse_arguments(c.given);
        EXPECT_FALSE(result.parsed.has_value());
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    }
}

TEST(cli_exit_codes, map_each_status_of_each_step) {
    struct code_case {
        std::int32_t status;
        cli::step during;
        int code;
    };
    const code_case cases[] = {
        {status::ok, cli::step::read, cli::exit_code::ok},
        {status::refresh_failed, cli::step::read, cli::exit_code::refresh_failed},
        {status::not_found, cli::step::read, cli::exit_code::not_found},
        {status::invalid_argument, cli::step::read, cli::exit_code::failure},
        {42, cli::step::read, cli::exit_code::failure},
        {status::ok, cli::step::create, cli::exit_code::ok},
        {status::construction_failed, cli::step::create, cli::exit_code::creation_failed},
        {status::interface_not_offered, cli::step::create, cli::exit_code::creation_failed},
        {status::unknown_object, cli::step::create, cli::exit_code::creation_failed},
        {status::invalid_argument, cli::step::set_app_version, cli::exit_code::usage},
        {status::refresh_failed, cli::step::set_app_version, cli::exit_code::failure},
    };
    for (const code_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << " step " << static_cast<int>(c.during));
        EXPECT_EQ(cli::exit_code_for(c.status, c.during), c.code);
    }
}

TEST(cli_exit_codes, are_all_documented_in_the_help) {
    const std::string help = cli::usage_text();
    for (const int code :
         {cli::exit_code::ok, cli::exit_code::failure, cli::exit_code::usage, cli::exit_code::not_found,
          cli::exit_code::refresh_failed, cli::exit_code::creation_failed, cli::exit_code::library_missing,
          cli::exit_code::environment, cli::exit_code::invalid_file}) {
        EXPECT_NE(help.find("\n  " + std::to_string(code) + "  "), std::string::npos) << "exit code " << code;
    }
    for (const char* option : {"--storage",
                               "--app-id",
                               "--app-version",
                               "--field",
                               "--anon-id",
                               "--interval",
                               "--timeout",
                               "--cached",
                               "--stored-fallback",
                               "--none",
                               "--cloud",
                               "--for",
                               "--trace",
                               "--json",
                               "--version",
                               "--help",
                               "override set NAME JSON",
                               "fields remove NAME",
                               "explain NAME",
                               "status"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

TEST(cli_messages, say_what_failed_and_what_to_check) {
    struct message_case {
        const char* what;
        std::int32_t status;
        cli::status_context context;
        std::vector<std::string> parts;
    };
    cli::status_context refresh;
    refresh.storage_folder = "C:\\s";
    cli::status_context no_app_id = refresh;
    no_app_id.app_id_missing = true;
    cli::status_context no_version = refresh;
    no_version.app_version_missing = true;
    cli::status_context neither = no_app_id;
    neither.app_version_missing = true;
    cli::status_context nothing_cached = refresh;
    nothing_cached.cached = true;
    nothing_cached.nothing_stored = true;
    cli::status_context nothing_answered = refresh;
    nothing_answered.nothing_stored = true;
    cli::status_context missing_name = refresh;
    missing_name.setting = "colour";
    cli::status_context create;
    create.during = cli::step::create;
    cli::status_context version;
    version.during = cli::step::set_app_version;
    version.app_version = "1.a";

    const message_case cases[] = {
        {"refresh failed, id and version known",
         status::refresh_failed,
         refresh,
         {"(status 5)", "qvnc.dll", "--timeout", "--cached", "C:\\s\\splitrun_storage.json", "--trace"}},
        {"refresh failed without an application id",
         status::refresh_failed,
         no_app_id,
         {"(status 5)", "no application id", "--app-id", "C:\\s\\splitrun_config.json has no \"app_id\""}},
        {"refresh failed without a version",
         status::refresh_failed,
         no_version,
         {"(status 5)", "no application version", "--app-version",
          "C:\\s\\splitrun_storage.json holds none"}},
        {"refresh failed without either",
         status::refresh_failed,
         neither,
         {"no application id", "no application version"}},
        {"nothing stored, cached read",
         status::not_found,
         nothing_cached,
         {"(status 6)", "nothing is stored", "C:\\s\\splitrun_storage.json", "without --cached"}},
        {"nothing stored after an answer",
         status::not_found,
         nothing_answered,
         {"(status 6)", "nothing is stored", "answer carried none"}},
        {"no such setting",
         status::not_found,
         missing_name,
         {"(status 6)", "no setting named \"colour\"", "values"}},
        {"provider not built",
         status::construction_failed,
         create,
         {"(status 7)", "qvnc.dll", "signed", "--trace 2", "splitrun-logread"}},
        {"interface not offered",
         status::interface_not_offered,
         create,
         {"(status 1)", "different versions"}},
        {"version refused", status::invalid_argument, version, {"(status 3)", "\"1.a\"", "1.2.3"}},
        {"undocumented status", 99, refresh, {"(status 99)"}},
    };
    for (const message_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string message = cli::describe_status(c.status, c.context);
        for (const std::string& part : c.parts) EXPECT_NE(message.find(part), std::string::npos) << message;
    }
    EXPECT_EQ(cli::describe_status(status::not_found, nothing_cached).find("no setting named"),
              std::string::npos);
    // Each cause is named only when it is the cause.
    const std::string cloud = cli::describe_status(status::refresh_failed, refresh);
    EXPECT_EQ(cloud.find("no application"), std::string::npos) << cloud;
    const std::string id_only = cli::describe_status(status::refresh_failed, no_app_id);
    EXPECT_EQ(id_only.find("application version"), std::string::npos) << id_only;
    EXPECT_EQ(id_only.find("qvnc.dll"), std::string::npos) << id_only;
    const std::string version_only = cli::describe_status(status::refresh_failed, no_version);
    EXPECT_EQ(version_only.find("application id"), std::string::npos) << version_only;
}

}  // namespace
