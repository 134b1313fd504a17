#pragma once
// JSON as the host tools read it: nested at most as deep as the library reads its own files. The JSON
// library parses without recursion but copies, compares and writes values recursively, so a document of
// a few hundred kilobytes of brackets would overflow the stack of whatever used it after the parse.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace splitrun::tools {

inline constexpr std::size_t max_json_depth = 256;

// A document that nests deeper than max_json_depth; what() says so in the words the CLI uses for the
// overrides file: "arrays and objects nest deeper than 256 levels".
class json_too_deep : public std::runtime_error {
public:
    json_too_deep();
};

// Parses the text as nlohmann::json::parse does (whole_text), or its first value as reading it from a
// stream does (what follows is not read), once first_value_depth allows it. Throws json_too_deep, or the
// JSON library's parse error.
nlohmann::json parse_bounded_json(std::string_view text, bool whole_text = true);

}  // namespace splitrun::tools
