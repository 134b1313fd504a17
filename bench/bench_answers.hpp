#pragma once
// Answers of the stand-in settings service, written as text directly (no
// JSON tree is built, so making one leaves nothing behind in memory), with
// the value texts the host should receive for each setting.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace splitrun::bench {

struct generated_answer {
    std::string text;  // the answer's "result": {"ids":[...],"settings":{...}}
    // Each setting's name and value text, in the order of the names.
    std::vector<std::pair<std::string, std::string>> members;
};

// The name of setting number `position`; names sort as their numbers do.
std::string setting_name(std::size_t position);

// `count` settings whose values are strings: those at the positions in
// `sized` with a value text of `value_bytes` bytes, the others of 16 bytes.
generated_answer answer_with_strings(std::size_t count, std::size_t value_bytes,
                                     const std::vector<std::size_t>& sized);

// `count` settings that are objects of a flag and a text, about `bytes` long
// in all: the shape of an answer that carries many settings.
generated_answer answer_with_records(std::size_t count, std::size_t bytes);

// The JSON-RPC envelope the cloud library hands over, around a "result" text.
std::string envelope(const std::string& result);

// `count` positions spread evenly over `total` settings.
std::vector<std::size_t> spread_positions(std::size_t total, std::size_t count);

}  // namespace splitrun::bench
