#pragma once
// splitrun_overrides.json: the settings and test-case ids a QA engineer forces
// on one machine, beside splitrun_storage.json in the storage folder. The
// rules of the file, shared by the library and splitrun-cli:
//
//   {"version":1,"mode":"local_over_remote","settings":{NAME: VALUE, ...},"testcase_ids":[...]}
//
// "version" must be 1. "mode" is optional (local_over_remote), so are
// "settings" (none) and "testcase_ids" (the cloud's ids serve). Members whose
// name starts with "_" are notes; any other member is refused, so that a
// misspelt one does not leave a value unforced unseen. A file that does not
// parse, has another version, a wrong-typed or unknown member, or exceeds its
// limits (overrides_limit_error) is invalid as a whole: nothing of it applies.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace splitrun {

inline constexpr char overrides_file_name[] = "splitrun_overrides.json";
inline constexpr std::size_t max_overrides_file_bytes = 1 << 20;
inline constexpr int max_overrides_depth = 256;

enum class override_mode {
    local_over_remote,  // a forced value wins over the cloud's and the stored one
    remote_over_local,  // a forced value serves only names the cloud and the storage file lack
    local_only,         // no request is made: forced and stored values serve every read
};

const char* mode_name(override_mode mode);
std::optional<override_mode> mode_from_name(std::string_view name);

struct overrides {
    override_mode mode = override_mode::local_over_remote;
    // Name and value text (compact JSON), sorted by name, each name once.
    std::vector<std::pair<std::string, std::string>> settings;
    std::optional<std::vector<std::string>> testcase_ids;  // absent: not forced

    // The forced value text of a setting, if any.
    const std::string* find(std::string_view name) const;
    // Adds or replaces; false when the name was not forced before.
    bool set(const std::string& name, std::string value_text);
    // False when the name was not forced.
    bool remove(std::string_view name);

    friend bool operator==(const overrides&, const overrides&) = default;
};

// Why a text cannot be an overrides file before it is parsed (too large,
// nested too deep, more settings, ids or values than overrides_count_limits
// allow), or empty when it may be one. A byte-order mark is allowed.
std::string overrides_limit_error(std::string_view text);

// The overrides of a parsed document, or why it is invalid.
std::variant<overrides, std::string> read_overrides_document(const nlohmann::json& document);

// "N settings, ids forced|not forced, mode M": the summary of a valid file.
std::string overrides_summary(const overrides& given);

// Which ids serve: the forced ones, unless the mode lets the cloud's win and
// the cloud's (or the storage file's) are there.
bool forced_ids_serve(const overrides& given, bool cloud_ids_present);

}  // namespace splitrun
