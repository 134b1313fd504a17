#pragma once
// One pass over the settings service's answer, a JSON-RPC envelope: the
// parser's events are read as they come, "result" is found, and its
// "settings" are made into value texts and its "ids" into the id set on the
// way. Nothing else of the answer is kept, and no tree of it is built. What
// the pass found is handed back for the caller to log: the envelope's faults
// and the content's are logged under different tags.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/count_limits.hpp"
#include "settings/stored_settings.hpp"

namespace splitrun {

struct answer_reading {
    enum class outcome : std::uint8_t {
        accepted,
        not_json,          // a syntax error: `error` holds the JSON library's text
        too_deep,          // nesting beyond the limit
        too_many,          // a count beyond its limit: `error` says which ("more than ...")
        result_missing,    // the answer is not an object or has no "result"
        settings_missing,  // "result" is not an object or has no "settings"
        ids_missing,       // "result" has no "ids"
        bad_ids,           // ids not an array of strings: `error` holds the library's type error
    };

    outcome result = outcome::not_json;
    std::string error;
    std::optional<stored_settings> record;   // when accepted
    std::vector<std::string> dropped_names;  // settings left out (as JSON strings), when accepted
};

// Reads `text`, which must be exactly one JSON value (white space may follow
// it) nesting at most `max_depth` levels and holding no more than `limits`
// allow: the settings are the members of "settings" in "result", the ids the
// elements of its "ids", each occurrence counted, and every value of the
// whole answer counts. The outcomes are checked in the order of the
// enumeration, so that the first problem found is the one a parse of the
// whole text followed by a look at its members would report: a syntax error
// anywhere comes before anything that is missing. Nesting and counts end the
// parse where they are exceeded, so whichever comes first in the text, a
// syntax error included, is the one reported. Of a key that occurs twice the
// last value counts. The record's last update is `now_ticks`. Throws only what
// the system throws (out of memory).
answer_reading read_answer(std::string_view text, std::size_t max_depth, const count_limits& limits,
                           std::int64_t now_ticks);

}  // namespace splitrun
