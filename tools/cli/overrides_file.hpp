#pragma once
// splitrun_overrides.json: the settings and test-case ids a QA engineer forces
// on one machine, beside splitrun_storage.json in the storage folder.
//
//   {"version":1,"mode":"local_over_remote","settings":{NAME: VALUE, ...},"testcase_ids":[...]}
//
// "mode" is optional (local_over_remote), so are "settings" (none) and
// "testcase_ids" (the cloud's ids serve). Members whose name starts with "_"
// are notes; any other member is refused, so that a misspelt one does not
// leave a value unforced unseen. A file that does not parse, has another
// version, a wrong-typed or unknown member, or exceeds the limits of the
// configuration file is invalid as a whole: nothing of it applies.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace splitrun::cli {

inline constexpr char overrides_file_name[] = "splitrun_overrides.json";
inline constexpr std::size_t max_overrides_file_bytes = 1 << 20;
inline constexpr int max_overrides_depth = 256;

enum class override_mode {
    local_over_remote,  // a forced value wins over the cloud's and the stored one
    remote_over_local,  // a forced value serves only names the library does not return
    local_only,         // no request is made: forced and stored values serve every read
};

const char* mode_name(override_mode mode);
std::optional<override_mode> mode_from_name(std::string_view name);

struct overrides {
    override_mode mode = override_mode::local_over_remote;
    // Name and compact JSON text, sorted by name, each name once.
    std::vector<std::pair<std::string, std::string>> settings;
    std::optional<std::vector<std::string>> testcase_ids;  // absent: not forced

    // The forced value text of a setting, if any.
    const std::string* find(std::string_view name) const;
    // Adds or replaces; false when the name was not forced before.
    bool set(const std::string& name, std::string value_text);
    // False when the name was not forced.
    bool remove(std::string_view name);
};

struct overrides_read {
    std::optional<overrides> file;
    std::string error;  // why the file is invalid, when `file` is absent
};

overrides_read read_overrides(std::string_view text);

// The document with every member written out, "mode" included.
nlohmann::ordered_json overrides_document(const overrides& given);

// The document as the CLI writes it: the members in the order of the format,
// two-space indentation, a line end at the end. Empty when the document would
// break the limits; `error` then says which.
std::string write_overrides(const overrides& given, std::string& error);

// A JSON value as its compact text, as the library hands value texts out;
// none when `text` is not one JSON value.
std::optional<std::string> compact_json_value(std::string_view text);

// The one-line summary the library logs for a valid file.
std::string overrides_summary(const overrides& given);

}  // namespace splitrun::cli
