#include "cli_options.hpp"

#include <limits>
#include <string_view>

#include "overrides_file.hpp"

namespace splitrun::cli {

namespace {

struct usage_error {
    std::string text;
};

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t largest) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > largest / 10 || (value == largest / 10 && digit > largest % 10)) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::uint32_t read_count(const std::string& option, const std::string& text, std::uint32_t least) {
    const auto value = parse_decimal(text, std::numeric_limits<std::uint32_t>::max());
    if (!value || *value < least)
        throw usage_error{option + " takes a whole number from " + std::to_string(least) + " to " +
                          std::to_string(std::numeric_limits<std::uint32_t>::max()) + ", not \"" + text +
                          "\""};
    return static_cast<std::uint32_t>(*value);
}

int read_trace_level(const std::string& text) {
    const auto value = parse_decimal(text, 3);
    if (!value || *value == 0)
        throw usage_error{"--trace takes 1 (debugger output), 2 (log file) or 3 (both), not \"" + text +
                          "\""};
    return static_cast<int>(*value);
}

request_field read_field(const std::string& text) {
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        throw usage_error{"--field takes NAME=VALUE, not \"" + text + "\""};
    return {text.substr(0, equals), text.substr(equals + 1)};
}

template <typename T>
void set_once(std::optional<T>& target, T value, const std::string& option) {
    if (target) throw usage_error{option + " is given more than once"};
    target = std::move(value);
}

// Walks the arguments once; options may come before or after the command.
class argument_reader {
public:
    explicit argument_reader(const std::vector<std::string>& arguments) : arguments_(arguments) {}

    // Help wins over everything after it.
    options read() {
        while (next_ < arguments_.size() && !help_) {
            const std::string& argument = arguments_[next_++];
            if (!only_positional_ && argument == "--")
                only_positional_ = true;
            else if (!only_positional_ && is_option(argument))
                read_option(argument);
            else
                positional_.push_back(argument);
        }
        if (help_) return options{};
        if (version_) {
            if (!positional_.empty()) throw usage_error{"--version takes no command"};
            result_.what = command::version;
        } else {
            read_command();
        }
        check_combinations();
        return result_;
    }

private:
    // A negative number is an operand (override set max_items -1), not an option.
    static bool is_option(const std::string& argument) {
        return argument.size() > 1 && argument.front() == '-' && !(argument[1] >= '0' && argument[1] <= '9');
    }

    void read_option(const std::string& argument) {
        const auto equals = argument.find('=');
        const bool inline_value = argument.rfind("--", 0) == 0 && equals != std::string::npos;
        const std::string option = inline_value ? argument.substr(0, equals) : argument;
        const auto value = [&]() -> std::string {
            if (inline_value) return argument.substr(equals + 1);
            if (next_ >= arguments_.size()) throw usage_error{option + " needs a value"};
            return arguments_[next_++];
        };
        const auto flag = [&] {
            if (inline_value) throw usage_error{option + " takes no value"};
        };

        if (option == "--help" || option == "-h") {
            flag();
            help_ = true;
        } else if (option == "--storage") {
            set_once(result_.storage, value(), option);
        } else if (option == "--app-id") {
            set_once(result_.app_id, value(), option);
        } else if (option == "--app-version") {
            set_once(result_.app_version, value(), option);
        } else if (option == "--field") {
            result_.fields.push_back(read_field(value()));
        } else if (option == "--anon-id") {
            result_.fields.push_back({"anon_id", value()});
        } else if (option == "--interval") {
            set_once(result_.interval_ms, read_count(option, value(), 0), option);
        } else if (option == "--timeout") {
            set_once(result_.timeout_ms, read_count(option, value(), 0), option);
        } else if (option == "--for") {
            set_once(result_.watch_seconds, read_count(option, value(), 1), option);
        } else if (option == "--trace") {
            set_once(result_.trace_level, read_trace_level(value()), option);
        } else if (option == "--cached") {
            set_flag_once(result_.cached, option, flag);
        } else if (option == "--json") {
            set_flag_once(result_.json, option, flag);
        } else if (option == "--version") {
            set_flag_once(version_, option, flag);
        } else if (option == "--stored-fallback") {
            set_flag_once(result_.stored_fallback, option, flag);
        } else if (option == "--none" || option == "--cloud") {
            flag();
            if (ids_option_) throw usage_error{"--none and --cloud are given together or more than once"};
            ids_option_ = true;
            result_.ids_choice = option == "--none" ? forced_ids::none : forced_ids::cloud;
        } else {
            throw usage_error{"unknown option " + option};
        }
    }

    template <typename Flag>
    static void set_flag_once(bool& target, const std::string& option, const Flag& flag) {
        flag();
        if (target) throw usage_error{option + " is given more than once"};
        target = true;
    }

    void read_command() {
        if (positional_.empty()) throw usage_error{"no command given"};
        const std::string& name = positional_.front();
        std::size_t operands = 0;
        if (name == "get" || name == "explain") {
            result_.what = name == "get" ? command::get : command::explain;
            operands = 1;
            if (positional_.size() < 2) throw usage_error{name + " needs the name of a setting"};
            result_.name = positional_[1];
        } else if (name == "values") {
            result_.what = command::values;
        } else if (name == "ids") {
            result_.what = command::ids;
        } else if (name == "watch") {
            result_.what = command::watch;
        } else if (name == "status") {
            result_.what = command::status;
        } else if (name == "fields") {
            result_.what = command::fields;
            operands = read_fields_command();
        } else if (name == "override") {
            result_.what = command::override_file;
            operands = read_override_command();
        } else if (name == "help") {
            result_.what = command::help;
        } else {
            throw usage_error{"unknown command \"" + name + "\""};
        }
        if (positional_.size() > operands + 1)
            throw usage_error{"unexpected argument \"" + positional_[operands + 1] + "\""};
    }

    const std::string& operand(std::size_t index, const char* missing) const {
        if (positional_.size() <= index) throw usage_error{missing};
        return positional_[index];
    }

    std::size_t read_fields_command() {
        const std::string& action = operand(1, "fields needs list or remove NAME");
        if (action == "list") {
            result_.fields_what = fields_action::list;
            return 1;
        }
        if (action != "remove") throw usage_error{"fields takes list or remove NAME, not \"" + action + "\""};
        result_.fields_what = fields_action::remove;
        result_.name = operand(2, "fields remove needs the name of a field");
        return 2;
    }

    std::size_t read_override_command() {
        const std::string& action = operand(1, "override needs show, set, remove, ids, mode or clear");
        if (action == "show" || action == "clear") {
            result_.override_what = action == "show" ? override_action::show : override_action::clear;
            return 1;
        }
        if (action == "set") {
            result_.override_what = override_action::set;
            result_.name = operand(2, "override set needs NAME and a JSON value");
            const std::string& text = operand(3, "override set needs NAME and a JSON value");
            const auto value = compact_json_value(text);
            if (!value)
                throw usage_error{"override set takes one JSON value, not \"" + text +
                                  "\": a text keeps its quotes (\"\\\"dark\\\"\"), numbers, true, false, "
                                  "null, arrays and objects are written as in JSON"};
            result_.override_value = *value;
            return 3;
        }
        if (action == "remove") {
            result_.override_what = override_action::remove;
            result_.name = operand(2, "override remove needs the name of a setting");
            return 2;
        }
        if (action == "mode") {
            result_.override_what = override_action::mode;
            result_.mode =
                operand(2, "override mode needs local_over_remote, remote_over_local or local_only");
            if (!mode_from_name(result_.mode))
                throw usage_error{
                    "override mode takes local_over_remote, remote_over_local or local_only, not \"" +
                    result_.mode + "\""};
            return 2;
        }
        if (action == "ids") {
            result_.override_what = override_action::ids;
            result_.ids.assign(positional_.begin() + 2, positional_.end());
            if (result_.ids.empty() == (result_.ids_choice == forced_ids::given))
                throw usage_error{
                    "override ids takes the ids to force, or --none (force no test case) or --cloud (the "
                    "cloud's ids serve again)"};
            return positional_.size() - 1;
        }
        throw usage_error{"override takes show, set, remove, ids, mode or clear, not \"" + action + "\""};
    }

    void check_combinations() const {
        if (result_.what == command::help) return;
        if (result_.what == command::version) {
            if (result_.cached || result_.watch_seconds)
                throw usage_error{"--version takes no option but --json"};
            return;
        }
        if (result_.watch_seconds && result_.what != command::watch)
            throw usage_error{"--for applies to watch only"};
        if (result_.cached && result_.what == command::watch)
            throw usage_error{"--cached does not apply to watch, which follows the library's refreshes"};
        const bool reads = result_.what == command::get || result_.what == command::values ||
                           result_.what == command::ids || result_.what == command::watch;
        if (result_.cached && !reads) throw usage_error{"--cached applies to get, values and ids only"};
        if (result_.stored_fallback && result_.what != command::get)
            throw usage_error{"--stored-fallback applies to get only"};
        if (result_.stored_fallback && result_.cached)
            throw usage_error{
                "--stored-fallback and --cached exclude each other: --cached reads the stored value"};
        const bool loads_library =
            reads || result_.what == command::version ||
            (result_.what == command::fields && result_.fields_what == fields_action::remove);
        if (result_.trace_level && !loads_library)
            throw usage_error{
                "--trace applies to the commands that load the library: get, values, ids, watch "
                "and fields remove"};
        if (ids_option_ &&
            !(result_.what == command::override_file && result_.override_what == override_action::ids))
            throw usage_error{"--none and --cloud apply to override ids only"};
    }

    const std::vector<std::string>& arguments_;
    std::size_t next_ = 0;
    bool only_positional_ = false;
    bool help_ = false;
    bool version_ = false;
    bool ids_option_ = false;
    std::vector<std::string> positional_;
    options result_;
};

}  // namespace

parse_result parse_arguments(const std::vector<std::string>& arguments) {
    try {
        return {argument_reader(arguments).read(), {}};
    } catch (const usage_error& error) {
        return {std::nullopt, error.text};
    }
}

const char* usage_text() {
    return R"(usage: splitrun-cli COMMAND [OPTIONS]
       splitrun-cli --version [--json]

Loads splitrun.dll from its own folder and asks it for settings.

commands:
  get NAME        print the value of one setting (its JSON text, e.g. "dark" or 20)
  values          print every setting as NAME = VALUE
  ids             print the test cases this client takes part in, one a line
  watch           print what each update the library hands to its listeners
                  changed (the first one lists every setting), until Ctrl-C or
                  for --for SECONDS; a refresh that brings no update is
                  reported on stderr
  status          what the storage folder holds: the storage file (last update,
                  stored version, settings, test cases), the application id,
                  the request fields, the overrides and the request thread's
                  schedule; asks the library nothing
  fields list     the request fields stored in splitrun_storage.json
  fields remove NAME
                  remove a stored request field (the library saves the file)
  explain NAME    which experiment, variant and bucket of the development
                  cloud's dev_cloud.json (beside splitrun.dll) give this client
                  the value of NAME
  override show   print splitrun_overrides.json of the storage folder
  override set NAME JSON
                  force a setting to a JSON value ("\"dark\"", 5, true, {..})
  override remove NAME
                  stop forcing a setting
  override ids ID...
                  force these test-case ids; --none forces no test case,
                  --cloud lets the cloud's ids serve again
  override mode MODE
                  local_over_remote (a forced value wins), remote_over_local
                  (it serves only names the cloud does not give) or local_only
                  (the cloud is not asked)
  override clear  remove splitrun_overrides.json
  help            print this text

options:
  --storage DIR        folder of the library's files (splitrun_storage.json,
                       splitrun_config.json); created if missing; default: the
                       current folder
  --app-id ID          application id of the request (else "app_id" of
                       splitrun_config.json, else the last --app-id given for
                       this folder)
  --app-version V      application version, dot-separated digits (else the one
                       stored earlier)
  --field NAME=VALUE   a request field; repeatable, a later one wins
  --anon-id ID         the same as --field anon_id=ID
  --interval MS        update interval of the library's background refresh
                       (else "update_interval" of splitrun_config.json; without
                       either nothing refreshes in the background)
  --timeout MS         time-out of each refresh before a read (default: the
                       library's, 5000 unless splitrun_config.json says otherwise)
  --cached             read only what is stored; ask the cloud nothing
  --stored-fallback    get: when the refresh fails, print the stored value and
                       say so (as the typed reads do)
  --for SECONDS        watch for this long, then stop
  --json               print one JSON document: {"name":..,"value":..} for get,
                       {"settings":{..}} for values, {"ids":[..]} for ids; watch
                       prints one JSON object a line per update
  --trace LEVEL        write a dbg_trace.ini beside splitrun-cli.exe for this run
                       (removed afterwards): 1 debugger output, 2 log file, 3 both;
                       with a log file its full path is printed at the end
  --version            print the versions of splitrun-cli and of the splitrun.dll
                       beside it
  -h, --help           print this text

Without --cached, get, values and ids first refresh the settings from the cloud
(through qvnc.dll beside splitrun.dll), which also writes the storage file.
They apply splitrun_overrides.json as its mode says and mark each forced value
([override]; with --json "source":"override"); in local_only mode they read what
is stored. An --app-id is remembered in splitrun_cli.json of the storage folder
for later runs that give none (splitrun_config.json's "app_id" comes first).
Results go to stdout, messages to stderr.

exit status:
  0  done
  1  an undocumented status of the library
  2  usage: a bad command or option, or an application version the library refuses
  3  not found (status 6): nothing is stored yet, or there is no setting of that name
  4  refresh failed (status 5): no application id or version, or the cloud could
     not be asked or gave no usable answer; the message names the cause it knows
  5  the provider could not be created (status 7, or 1 or 2 from QvCreateObject)
  6  splitrun.dll could not be loaded from this program's folder, or lacks its exports
  7  the storage folder, a file in it or the trace file could not be prepared
  8  a file the command needs is invalid or missing: splitrun_overrides.json for
     override, dev_cloud.json beside splitrun.dll for explain
)";
}

}  // namespace splitrun::cli
