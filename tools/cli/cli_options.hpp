#pragma once
// The command line of splitrun-cli as plain data, read without touching the
// system so that the rules are tested natively too.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace splitrun::cli {

enum class command { help, version, get, values, ids, watch, status, fields, override_file, explain };

// `fields list|remove NAME`: the request fields stored in splitrun_storage.json.
enum class fields_action { list, remove };

// `override show|set NAME JSON|remove NAME|ids ID...|mode M|clear`.
enum class override_action { show, set, remove, ids, mode, clear };

// What `override ids` does with the forced test-case ids.
enum class forced_ids { given, none, cloud };

struct request_field {
    std::string name;
    std::string value;
};

struct options {
    command what = command::help;
    std::string name;  // the setting of get, explain and override set|remove; the field of fields remove
    std::optional<std::string> storage;
    std::optional<std::string> app_id;
    std::optional<std::string> app_version;
    std::vector<request_field> fields;  // in the order given: a later one of the same name wins
    std::optional<std::uint32_t> interval_ms;
    std::optional<std::uint32_t> timeout_ms;
    bool cached = false;
    bool json = false;  // one JSON document on stdout (one JSON line per update for watch)
    std::optional<int> trace_level;
    std::optional<std::uint32_t> watch_seconds;  // absent: until interrupted
    bool stored_fallback = false;                // get: the stored value after a failed refresh

    fields_action fields_what = fields_action::list;
    override_action override_what = override_action::show;
    std::string override_value;    // override set: the value as compact JSON
    std::vector<std::string> ids;  // override ids
    forced_ids ids_choice = forced_ids::given;
    std::string mode;  // override mode: a mode's name, checked
};

struct parse_result {
    std::optional<options> parsed;
    std::string error;  // set when `parsed` is absent
};

// The arguments after the program name, as UTF-8.
parse_result parse_arguments(const std::vector<std::string>& arguments);

// What --help prints.
const char* usage_text();

}  // namespace splitrun::cli
