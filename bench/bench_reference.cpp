// The physical limits of an update, of a load at start and of a cached read,
// beside their rows: simdjson's parse of the answer, the storage document
// written from what it parsed, flushed; simdjson's parse of the storage file,
// with the records a load must make from it (each setting's name and compact
// value text in one buffer, the ids in a set); and a name found in
// absl::flat_hash_map with its text copied out. Each is built only where its
// package is installed (scripts/setup.sh --bench); the library has its own
// scan and its own name table.
#include <functional>
#include <memory>

#include "bench_floors.hpp"

#ifdef SPLITRUN_BENCH_SIMDJSON
#include <simdjson.h>

#include <cstdio>
#include <string_view>
#include <unordered_set>

#include "bench_platform.hpp"
#endif

#ifdef SPLITRUN_BENCH_ABSL
#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>

#include <string>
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

// The records of a load: what a host's reads need of the stored settings.
struct loaded_records {
    std::string texts;
    std::vector<std::pair<std::size_t, std::size_t>> members;  // name and text offsets in `texts`
    std::unordered_set<std::string> ids;
};

struct simdjson_load {
    simdjson::dom::parser parser;
    loaded_records records;

    void run(const std::filesystem::path& folder) {
        const file_bytes stored = read_file_once(folder / storage_name);
        if (try_open_file(folder / config_name))
            std::fprintf(stderr, "bench: unexpected configuration file\n");
        simdjson::dom::element root;
        simdjson::dom::object settings;
        simdjson::dom::array ids;
        if (parser.parse(stored.data.get(), stored.size).get(root) != simdjson::SUCCESS ||
            root["cache"]["settings"].get(settings) != simdjson::SUCCESS ||
            root["cache"]["ids"].get(ids) != simdjson::SUCCESS) {
            std::fprintf(stderr, "bench: simdjson refused the storage file\n");
            return;
        }
        records.texts.clear();
        records.members.clear();
        records.ids.clear();
        records.texts.reserve(stored.size);
        for (const auto field : settings) {
            records.members.emplace_back(records.texts.size(), 0);
            records.texts += field.key;
            records.texts += '\0';
            records.members.back().second = records.texts.size();
            records.texts += simdjson::minify(field.value);
            records.texts += '\0';
        }
        for (const auto id : ids) records.ids.emplace(std::string_view(id.get_string().value_unsafe()));
    }
};

}  // namespace

std::function<void(std::size_t, const std::filesystem::path&)> reference_update(
    const std::vector<std::string>& envelopes) {
    auto state = std::make_shared<simdjson_update>();
    for (const std::string& text : envelopes) state->answers.emplace_back(text);
    return [state](std::size_t envelope, const std::filesystem::path& file) { state->run(envelope, file); };
}

std::function<void(const std::filesystem::path& folder)> reference_load() {
    auto state = std::make_shared<simdjson_load>();
    return [state](const std::filesystem::path& folder) { state->run(folder); };
}

#else

std::function<void(std::size_t, const std::filesystem::path&)> reference_update(
    const std::vector<std::string>&) {
    return {};
}

std::function<void(const std::filesystem::path& folder)> reference_load() {
    return {};
}

#endif

#ifdef SPLITRUN_BENCH_ABSL

namespace {

// No lock and no check of the host's string: the table's find, with its own
// hash of the name, and a copy of a text whose length is known.
struct absl_read {
    absl::flat_hash_map<std::string, std::string> texts;
    name_cycle names;
    string* out;

    void run() {
        // Debian's abseil has a string view of its own.
        const auto found = texts.find(absl::string_view(names.take()));
        if (found != texts.end())
            out->Assign(found->second.data(), static_cast<std::ptrdiff_t>(found->second.size()));
    }
};

}  // namespace

std::function<void()> reference_read(const generated_answer& answer, name_cycle names, string& out) {
    auto state = std::make_shared<absl_read>();
    state->texts.reserve(answer.members.size());
    for (const auto& [name, text] : answer.members) state->texts.emplace(name, text);
    state->names = std::move(names);
    state->out = &out;
    return [state] { state->run(); };
}

#else

std::function<void()> reference_read(const generated_answer&, name_cycle, string&) {
    return {};
}

#endif

}  // namespace splitrun::bench
