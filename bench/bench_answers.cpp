#include "bench_answers.hpp"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "bench_measure.hpp"
#include "bench_suites.hpp"
#include "cloud/response.hpp"

namespace splitrun::bench {

namespace {

constexpr std::size_t small_value_bytes = 16;

// A JSON string whose text, quotes included, is `bytes` long.
std::string string_value(std::size_t bytes, std::size_t position) {
    const std::size_t letters = bytes > 2 ? bytes - 2 : 0;
    return '"' + std::string(letters, static_cast<char>('a' + position % 26)) + '"';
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
                                     const std::vector<std::size_t>& sized) {
    return build(count, [&](std::size_t i) {
        const bool is_sized = std::binary_search(sized.begin(), sized.end(), i);
        return string_value(is_sized ? value_bytes : small_value_bytes, i);
    });
}

generated_answer answer_with_records(std::size_t count, std::size_t bytes) {
    // A member costs about 48 bytes besides its text: name, keys, punctuation.
    const std::size_t per_member = bytes / std::max<std::size_t>(count, 1);
    const std::size_t text_bytes = per_member > 50 ? per_member - 48 : 3;
    return build(count, [&](std::size_t i) {
        return std::string(R"({"enabled":)") + (i % 2 == 0 ? "true" : "false") + R"(,"text":)" +
               string_value(text_bytes, i) + '}';
    });
}

std::vector<std::size_t> spread_positions(std::size_t total, std::size_t count) {
    std::vector<std::size_t> positions;
    count = std::min(count, total);
    for (std::size_t k = 0; k < count; ++k) positions.push_back(k * total / count);
    return positions;
}

std::string envelope(const std::string& result) {
    return R"({"id":2,"jsonrpc":"2.0","result":)" + result + "}";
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
