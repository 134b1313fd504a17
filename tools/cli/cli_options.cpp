#include "cli_options.hpp"

#include <limits>
#include <string_view>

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
            else if (!only_positional_ && argument.size() > 1 && argument.front() == '-')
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
        if (name == "get") {
            result_.what = command::get;
            operands = 1;
            if (positional_.size() < 2) throw usage_error{"get needs the name of a setting"};
            result_.name = positional_[1];
        } else if (name == "values") {
            result_.what = command::values;
        } else if (name == "ids") {
            result_.what = command::ids;
        } else if (name == "watch") {
            result_.what = command::watch;
        } else if (name == "help") {
            result_.what = command::help;
        } else {
            throw usage_error{"unknown command \"" + name + "\""};
        }
        if (positional_.size() > operands + 1)
            throw usage_error{"unexpected argument \"" + positional_[operands + 1] + "\""};
    }

    void check_combinations() const {
        if (result_.what == command::version) {
            if (result_.cached || result_.watch_seconds)
                throw usage_error{"--version takes no option but --json"};
            return;
        }
        if (result_.watch_seconds && result_.what != command::watch)
            throw usage_error{"--for applies to watch only"};
        if (result_.cached && result_.what == command::watch)
            throw usage_error{"--cached does not apply to watch, which follows the library's refreshes"};
    }

    const std::vector<std::string>& arguments_;
    std::size_t next_ = 0;
    bool only_positional_ = false;
    bool help_ = false;
    bool version_ = false;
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
  help            print this text

options:
  --storage DIR        folder of the library's files (splitrun_storage.json,
                       splitrun_config.json); created if missing; default: the
                       current folder
  --app-id ID          application id of the request (else "app_id" of
                       splitrun_config.json)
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
  7  the storage folder or the trace file could not be prepared
)";
}

}  // namespace splitrun::cli
