#pragma once
// The command line of splitrun-cli as plain data, read without touching the
// system so that the rules are tested natively too.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace splitrun::cli {

enum class command { help, version, get, values, ids, watch };

struct request_field {
    std::string name;
    std::string value;
};

struct options {
    command what = command::help;
    std::string name;  // the setting that `get` reads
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
