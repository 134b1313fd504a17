#pragma once
// Answers of the stand-in settings service, written as text directly (no
// JSON tree is built, so making one leaves nothing behind in memory), with
// the value texts the host should receive for each setting.
#include <cstddef>
#include <functional>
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

// Answers of the same shape and size differ by their `generation`: every
// value changes from one generation to the next.

// `count` settings whose values are strings: those at the positions in
// `sized` with a value text of `value_bytes` bytes, the others of 16 bytes.
generated_answer answer_with_strings(std::size_t count, std::size_t value_bytes,
                                     const std::vector<std::size_t>& sized, unsigned generation = 0);

// `count` settings that are objects of a flag and a text, about `bytes` long
// in all: the shape of an answer that carries many settings.
generated_answer answer_with_records(std::size_t count, std::size_t bytes, unsigned generation = 0);

// The JSON-RPC envelope the cloud library hands over, around a "result" text.
std::string envelope(const std::string& result);

// The envelopes of `count` generations of one answer, for the stand-in to
// hand out in turn: consecutive updates never read the same answer, so no
// shortcut for an unchanged one can flatter a figure.
std::vector<std::string> differing_envelopes(const std::function<generated_answer(unsigned generation)>& make,
                                             unsigned generations = 2);

// The usual update answer: `bytes` long, of settings of about 100 bytes each.
generated_answer update_answer(std::size_t bytes, unsigned generation = 0);

// `count` positions spread evenly over `total` settings.
std::vector<std::size_t> spread_positions(std::size_t total, std::size_t count);

// Names read in turn, so that a read finds neither its name nor its slot in
// the cache just because the previous read used them.
struct name_cycle {
    std::vector<std::string> names;
    std::size_t next = 0;

    const char* take() {
        const char* name = names[next].c_str();
        next = next + 1 == names.size() ? 0 : next + 1;
        return name;
    }
};

// The names of the settings at `positions`, in their order or shuffled.
name_cycle names_at(const std::vector<std::size_t>& positions, bool shuffled);

}  // namespace splitrun::bench
