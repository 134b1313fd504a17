#pragma once
// Reading helpers shared by the readers of the configuration file, the
// storage file and the settings answer.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

namespace splitrun {

// Deepest nesting of arrays and objects that a reader accepts. The JSON
// library parses without recursion but copies, compares and writes values
// recursively, so a few hundred kilobytes of brackets would otherwise overflow
// the stack long after the parse succeeded. Real settings nest a few levels.
inline constexpr std::size_t max_json_depth = 256;

// Parses the first JSON value of a document. A UTF-8 byte-order mark before it
// is skipped and whatever follows the value is not read, so a file with a
// second value or trailing bytes reads like the same file without them.
// Throws nlohmann::json::parse_error, or std::length_error when the value
// nests deeper than max_json_depth.
nlohmann::json parse_first_json_value(std::string_view text);

// Parses a document that must be exactly one JSON value, with the same depth
// limit.
nlohmann::json parse_json_document(std::string_view text);

// The files hold their counts as 32-bit signed integers: a fraction is
// truncated toward zero and true/false count as 1/0. A value that is not a
// number or a boolean throws the JSON library's type error; a number outside
// the 32-bit range throws std::out_of_range naming the key (the files never
// hold one, and converting it would be undefined or silently wrap).
std::int32_t json_to_int32(const nlohmann::json& value, std::string_view key);

// As json_to_int32, for a 64-bit range given by the caller.
std::int64_t json_to_int64(const nlohmann::json& value, std::string_view key, std::int64_t min_value,
                           std::int64_t max_value);

}  // namespace splitrun
