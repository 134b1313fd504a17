#pragma once
// Reading the settings answer and comparing its test-case ids with the old ones.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "settings/answer_reader.hpp"
#include "settings/json_reading.hpp"
#include "settings/stored_settings.hpp"

namespace splitrun {

// The established log's tag of the answer's reading, kept byte for byte.
inline constexpr char parse_response_tag[] =
    "[SPLITRUN] :: settings_provider_impl::parse_server_response() - ";

// The storage file keeps the settings one level deeper ("cache", then
// "settings") than the answer's content does ("settings"), so the content may
// nest one level less than a whole document: whatever is accepted can be
// stored and read back. The answer's envelope takes that level, so an answer
// within its depth limit has content within this one.
inline constexpr std::size_t max_response_depth = max_json_depth - 1;

// The record of a reading whose text was JSON and had a "result": nothing
// when the content is unusable (not an object, no "settings" or no "ids", ids
// that are not an array of strings), and the reason is logged under
// parse_response_tag, as are settings left out for their names. The record is complete before it is handed
// out, so a failure can never leave the stored settings half replaced.
std::optional<stored_settings> accept_answer_content(answer_reading&& reading);

// True unless both sets hold the same ids; order plays no part.
bool testcase_ids_changed(const std::unordered_set<std::string>& old_ids,
                          const std::unordered_set<std::string>& new_ids);

}  // namespace splitrun
