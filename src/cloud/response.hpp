#pragma once
// Turning the service's answer text into the "result" text. The answer's
// memory belongs to the cloud library, so the work is split where the library
// must get it back: parse_response still reads the text, extract_result only
// the parsed copy.
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/expected.hpp"
#include "settings/json_reading.hpp"

namespace splitrun::cloud {

// Containers nested deeper than this are refused: the serialiser recurses once
// per level, and an answer made of nothing but brackets would otherwise
// exhaust the stack of the thread that logs or stores it.
inline constexpr std::size_t max_answer_depth = max_json_depth;

// Longer answers are refused before they are parsed: a parsed answer takes
// several times its text in memory, all of it while the provider lock is held.
// Far above any real settings answer, and above the largest the benchmarks use.
inline constexpr std::size_t max_answer_bytes = 32 * 1024 * 1024;

// Parses the whole text as one JSON value (only white space may follow it) and
// logs the answer in compact form. Error 1 (logged) for a null text, text that
// is not JSON, nesting beyond max_answer_depth or text longer than
// max_answer_bytes.
stdext::expected<nlohmann::json> parse_response(const char* text);

// The answer's "result" member as compact JSON text with sorted keys ("null"
// for a null result). Error 1 (logged) when the answer is not an object or has
// no "result".
stdext::expected<std::string> extract_result(const nlohmann::json& answer);

// parse_response, then release_response exactly once (also when parsing fails
// or throws), then extract_result: the order in which the library's response
// may be handed back. A null text is passed on so that it is logged; the
// callback itself decides whether there is a response to hand back. Any
// failure on the way (out of memory included) is error 1, logged: nothing is
// thrown.
stdext::expected<std::string> process_response(const char* text,
                                               const std::function<void()>& release_response);

}  // namespace splitrun::cloud
