#pragma once
// Turning the service's answer text into the record that replaces the stored
// settings, in one pass over the text. The answer's memory belongs to the
// cloud library, so it is read where it lies and handed back as soon as the
// pass is over: nothing of it is kept afterwards.
#include <cstddef>
#include <functional>

#include "platform/system/expected.hpp"
#include "settings/json_reading.hpp"
#include "settings/stored_settings.hpp"

namespace splitrun::cloud {

// Containers nested deeper than this are refused: the serialiser recurses once
// per level, and an answer made of nothing but brackets would otherwise
// exhaust the stack of the thread that logs or stores it.
inline constexpr std::size_t max_answer_depth = max_json_depth;

// Longer answers are refused before they are parsed: a parsed answer takes
// several times its text in memory, all of it while the provider lock is held.
// Far above any real settings answer, and above the largest the benchmarks use.
inline constexpr std::size_t max_answer_bytes = 32 * 1024 * 1024;

// Reads the NUL-terminated answer `text` (only white space may follow its one
// JSON value) and builds the record from its "result" member, with the time
// of the reading as its last update. `release_response` runs exactly once,
// right after the pass over the text (and after the answer was logged when
// tracing is on), also when anything fails or throws; a null text is passed
// on so that it is logged, and the callback itself decides whether there is a
// response to hand back.
//
// Error 1, logged, in this order: a null text ("Null response from server"),
// a text longer than max_answer_bytes, text that is not JSON (the JSON
// library's text), nesting beyond max_answer_depth or counts beyond
// answer_count_limits ("Response holds more than 1000000 settings"; these
// three stop the parse, so the first met in the text is the one logged), no
// "result" member ("Result field missing from response"), all under this
// step's tag; then, under the
// tag of the settings update, content that is not an object or lacks
// "settings", content without "ids", and ids that are not an array of
// strings. Any other failure on the way (out of memory included) is error 1,
// logged: nothing is thrown.
stdext::expected<stored_settings> process_response(const char* text,
                                                   const std::function<void()>& release_response);

}  // namespace splitrun::cloud
