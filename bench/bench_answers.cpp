#include "bench_answers.hpp"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

#include "bench_measure.hpp"
#include "bench_suites.hpp"
#include "cloud/response.hpp"

namespace splitrun::bench {

namespace {

constexpr std::size_t small_value_bytes = 16;

// A JSON string whose text, quotes included, is `bytes` long.
std::string string_value(std::size_t bytes, std::size_t position, unsigned generation) {
    const std::size_t letters = bytes > 2 ? bytes - 2 : 0;
    return '"' + std::string(letters, static_cast<char>('a' + (position + generation) % 26)) + '"';
}

template <typename ValueOf>
generated_answer build(std::size_t count, ValueOf&& value_of) {
    generated_answer answer;
    answer.members.reserve(count);
    answer.text = R"({"ids":["tc-1","tc-2"],"settings":{)";
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = setting_name(i);
        std::string value = value_of(i);
        if (i != 0) answer.text += ',';
        answer.text += '"';
        answer.text += name;
        answer.text += "\":";
        answer.text += value;
        answer.members.emplace_back(std::move(name), std::move(value));
    }
    answer.text += "}}";
    return answer;
}

}  // namespace

std::string setting_name(std::size_t position) {
    char name[32];
    std::snprintf(name, sizeof name, "setting_%07zu", position);
    return name;
}

generated_answer answer_with_strings(std::size_t count, std::size_t value_bytes,
                                     const std::vector<std::size_t>& sized, unsigned generation) {
    return build(count, [&](std::size_t i) {
        const bool is_sized = std::binary_search(sized.begin(), sized.end(), i);
        return string_value(is_sized ? value_bytes : small_value_bytes, i, generation);
    });
}

generated_answer answer_with_records(std::size_t count, std::size_t bytes, unsigned generation) {
    // A member costs about 48 bytes besides its text: name, keys, punctuation.
    const std::size_t per_member = bytes / std::max<std::size_t>(count, 1);
    const std::size_t text_bytes = per_member > 50 ? per_member - 48 : 3;
    return build(count, [&](std::size_t i) {
        return std::string(R"({"enabled":)") + ((i + generation) % 2 == 0 ? "true" : "false") +
               R"(,"text":)" + string_value(text_bytes, i, generation) + '}';
    });
}

std::vector<std::size_t> spread_positions(std::size_t total, std::size_t count) {
    std::vector<std::size_t> positions;
    count = std::min(count, total);
    for (std::size_t k = 0; k < count; ++k) positions.push_back(k * total / count);
    return positions;
}

name_cycle names_at(const std::vector<std::size_t>& positions, bool shuffled) {
    name_cycle cycle;
    for (const std::size_t position : positions) cycle.names.push_back(setting_name(position));
    if (shuffled) std::shuffle(cycle.names.begin(), cycle.names.end(), std::mt19937(20240305));
    return cycle;
}

std::string envelope(const std::string& result) {
    return R"({"id":2,"jsonrpc":"2.0","result":)" + result + "}";
}

std::vector<std::string> differing_envelopes(const std::function<generated_answer(unsigned generation)>& make,
                                             unsigned generations) {
    std::vector<std::string> envelopes;
    for (unsigned g = 0; g < generations; ++g) envelopes.push_back(envelope(make(g).text));
    return envelopes;
}

generated_answer update_answer(std::size_t bytes, unsigned generation) {
    return answer_with_records(std::max<std::size_t>(1, bytes / 100), bytes, generation);
}

void bench_answer_reader() {
    for (const auto& [label, bytes] : {std::pair{"100 KB", 100000}, std::pair{"10 MB", 10000000}}) {
        const std::string text = envelope(answer_with_records(bytes / 100, bytes).text);
        const auto figures = measure_pair(
            [&] {
                if (!cloud::process_response(text.c_str(), [] {}))
                    std::fprintf(stderr, "bench: the answer was refused\n");
            },
            [&] {
                if (!nlohmann::json::parse(text).is_object())
                    std::fprintf(stderr, "bench: the floor's answer is not an object\n");
            },
            pace_for_bytes(static_cast<double>(text.size())));
        add_row(std::string("answer reader, ") + label + " envelope, vs a plain parse", figures, "1.0");
    }
}

}  // namespace splitrun::bench
