// The physical limit of an update, for reference beside the update rows:
// simdjson's parse of the answer, the storage document written from what it
// parsed, flushed. Built only where simdjson is installed (scripts/setup.sh
// --bench); the library keeps its own parser.
#include <functional>
#include <memory>

#include "bench_floors.hpp"

#ifdef SPLITRUN_BENCH_SIMDJSON
#include <simdjson.h>

#include <cstdio>

#include "bench_platform.hpp"
#endif

namespace splitrun::bench {

#ifdef SPLITRUN_BENCH_SIMDJSON

namespace {

struct simdjson_update {
    simdjson::dom::parser parser;
    // Padded as simdjson reads them, made before anything is measured.
    std::vector<simdjson::padded_string> answers;
    std::string document;

    void run(std::size_t envelope, const std::filesystem::path& file) {
        simdjson::dom::element root;
        simdjson::dom::element result;
        if (parser.parse(answers[envelope]).get(root) != simdjson::SUCCESS ||
            root["result"].get(result) != simdjson::SUCCESS) {
            std::fprintf(stderr, "bench: simdjson refused the answer\n");
            return;
        }
        document.assign(R"({"app_version":"1.0","cache":{"ids":)");
        document += simdjson::minify(result["ids"]);
        document += R"(,"last_update":1700000000,"settings":)";
        document += simdjson::minify(result["settings"]);
        document += R"(},"fields":[],"version":1})";
        if (!write_durably(file, document)) std::fprintf(stderr, "bench: the reference could not write\n");
    }
};

}  // namespace

std::function<void(std::size_t, const std::filesystem::path&)> reference_update(
    const std::vector<std::string>& envelopes) {
    auto state = std::make_shared<simdjson_update>();
    for (const std::string& text : envelopes) state->answers.emplace_back(text);
    return [state](std::size_t envelope, const std::filesystem::path& file) { state->run(envelope, file); };
}

#else

std::function<void(std::size_t, const std::filesystem::path&)> reference_update(
    const std::vector<std::string>&) {
    return {};
}

#endif

}  // namespace splitrun::bench
