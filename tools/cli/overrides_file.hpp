#pragma once
// splitrun_overrides.json as splitrun-cli reads and writes it. The file's
// rules are the library's own (settings/overrides.hpp); the CLI adds the
// parsing of a whole file, the editing, and the document it writes.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "settings/overrides.hpp"

namespace splitrun::cli {

using splitrun::max_overrides_depth;
using splitrun::max_overrides_file_bytes;
using splitrun::mode_from_name;
using splitrun::mode_name;
using splitrun::override_mode;
using splitrun::overrides;
using splitrun::overrides_file_name;
using splitrun::overrides_summary;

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

}  // namespace splitrun::cli
