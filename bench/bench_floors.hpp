#pragma once
// Floors that more than one group of measurements uses, written apart from
// the library's code.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench_answers.hpp"
#include "bench_host.hpp"

namespace splitrun::bench {

inline constexpr const char* storage_name = "splitrun_storage.json";
inline constexpr const char* config_name = "splitrun_config.json";

// The setting texts of an answer in a plain hash map, found by name: what
// the floors of the reads look names up in.
struct text_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};
using plain_texts = std::unordered_map<std::string, std::string, text_hash, std::equal_to<>>;
plain_texts texts_of(const generated_answer& answer);

// The least an update must do: parse the JSON-RPC answer once, build the
// storage document around the settings and ids of its result (moved, not
// copied), serialise it once and replace the file durably.
void update_floor(const std::string& envelope, const std::filesystem::path& file);

// The physical limit of an update: simdjson's parse of the answer, the
// storage document written from the parsed settings and ids, flushed to the
// disk. The call takes the position of the envelope to update from. Empty
// when the benchmark was built without simdjson.
std::function<void(std::size_t envelope, const std::filesystem::path& file)> reference_update(
    const std::vector<std::string>& envelopes);

// The physical limit of a cached read by name: the names of `names` taken
// in turn, each found in absl::flat_hash_map of the answer's value texts and
// its text, where there is one, copied into `out`. Empty when the benchmark
// was built without abseil.
std::function<void()> reference_read(const generated_answer& answer, name_cycle names, string& out);

// The physical limit of a load at start: the storage file of `folder` read
// once, the configuration file tried, simdjson's parse, and the records a
// host's reads need made from it. Empty without simdjson.
std::function<void(const std::filesystem::path& folder)> reference_load();

}  // namespace splitrun::bench
