// The work that touches files: a settings update (the cloud library's answer
// read, stored and saved), the load of the storage file at start, and the
// peak memory of an update. Every update goes through the cloud client and
// its response processing, over the stand-in library (bench_host.hpp), and
// reads an answer that differs from the one before.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "bench_answers.hpp"
#include "bench_floors.hpp"
#include "bench_measure.hpp"
#include "bench_platform.hpp"
#include "bench_provider.hpp"
#include "bench_suites.hpp"
#include "support/tiny_documents.hpp"

namespace splitrun::bench {

namespace fs = std::filesystem;
using json = nlohmann::json;

plain_texts texts_of(const generated_answer& answer) {
    plain_texts texts;
    texts.reserve(answer.members.size());
    for (const auto& [name, text] : answer.members) texts.emplace(name, text);
    return texts;
}

void update_floor(const std::string& envelope, const fs::path& file) {
    json parsed = json::parse(envelope);
    json& result = parsed["result"];
    json document = json::object();
    document["app_version"] = "1.0";
    json& cache = document["cache"];
    cache["ids"] = std::move(result["ids"]);
    cache["last_update"] = 1700000000;
    cache["settings"] = std::move(result["settings"]);
    document["fields"] = json::array();
    document["version"] = 1;
    if (!write_durably(file, document.dump())) std::fprintf(stderr, "bench: the floor could not write\n");
}

namespace {

// The least a load at start must do: read the storage file, try the
// configuration file (absent here), parse the stored document once.
void load_floor(const fs::path& folder) {
    const file_bytes stored = read_file_once(folder / storage_name);
    if (try_open_file(folder / config_name)) std::fprintf(stderr, "bench: unexpected configuration file\n");
    const json parsed = json::parse(stored.data.get(), stored.data.get() + stored.size);
    if (!parsed.is_object()) std::fprintf(stderr, "bench: the storage file is not an object\n");
}

// Updates as a host triggers them (a read that refreshes first), each
// reading the next of the envelopes, beside another update of the same
// envelopes in turn.
class update_runs {
public:
    explicit update_runs(std::vector<std::string> envelopes)
        : p_("update", std::move(envelopes)), floor_file_(p_.folder / "floor" / storage_name) {
        fs::create_directories(floor_file_.parent_path());
    }

    const std::vector<std::string>& envelopes() const { return p_.envelopes; }

    paired_figures against(const std::function<void(std::size_t envelope, const fs::path& file)>& floor) {
        std::size_t next = 0;
        const std::size_t count = p_.envelopes.size();
        return measure_pair([&] { p_.provider->get_value("none", out_, 0); },
                            [&] { floor(next++ % count, floor_file_); },
                            pace_for_bytes(static_cast<double>(p_.envelopes.front().size())));
    }

    paired_figures against_floor() {
        return against([this](std::size_t envelope, const fs::path& file) {
            update_floor(p_.envelopes[envelope], file);
        });
    }

private:
    provider_with_settings p_;
    fs::path floor_file_;
    string out_;
};

// A provider pointed at another folder reads its files again: two folders
// holding the same storage file, taken in turn, beside `floor` on one of them.
paired_figures measure_load(std::vector<std::string> envelopes,
                            const std::function<void(const fs::path& folder)>& floor) {
    provider_with_settings p("load", std::move(envelopes));
    const fs::path twin = temp_folder("twin");
    fs::copy_file(p.folder / storage_name, twin / storage_name);
    const provider_handle loader = make_provider();
    const std::wstring folders[] = {twin.wstring(), p.folder.wstring()};
    bool flip = false;
    const auto figures = measure_pair(
        [&] {
            flip = !flip;
            loader->set_storage_path(folders[flip ? 0 : 1].c_str());
        },
        [&] { floor(p.folder); }, pace_for_bytes(static_cast<double>(p.envelopes.front().size())));
    fs::remove_all(twin);
    return figures;
}

// Targets against the plain parse + dump + write floors, and against
// simdjson's (natively, where it is installed).
struct answer_size {
    const char* label;
    std::size_t bytes;
    const char* update_target;
    const char* load_target;
    const char* simdjson_target;
};
constexpr answer_size update_sizes[] = {{"1 KB", 1000, "1.3", "1.2", "-"},
                                        {"100 KB", 100000, "1.0", "-", "-"},
                                        {"10 MB", 10000000, "1.0", "1.2", "1.5"}};

std::vector<std::string> update_envelopes(std::size_t bytes) {
    return differing_envelopes([bytes](unsigned generation) { return update_answer(bytes, generation); });
}

// ---- peak memory, each figure from a fresh process -----------------------

constexpr const char* peak_child_flag = "--peak-child";

std::string read_text(const fs::path& path) {
    std::string text;
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (file == nullptr) return text;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    // Read straight into the string, so that no second copy raises the peak
    // before the measurement starts.
    text.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    if (std::fread(text.data(), 1, text.size(), file) != text.size()) text.clear();
    std::fclose(file);
    return text;
}

// The peak's growth over what the process held with the answer read in and
// the provider made and pointed at an empty folder: the update alone. The
// answer is held once, where the stand-in hands it out from, as the cloud
// library holds the answer it received; nothing was allocated and freed
// before the peak is first read, so no earlier high-water mark hides growth.
std::size_t peak_growth_of_update(bool floor, std::vector<std::string>& answer) {
    const fs::path folder = temp_folder("peak");
    std::size_t growth = 0;
    if (floor) {
        const std::size_t before = peak_memory_bytes();
        update_floor(answer.front(), folder / storage_name);
        growth = peak_memory_bytes() - before;
    } else {
        provider_handle provider = make_provider();
        bring_up(*provider, folder);
        stand_in::hand_out(answer);
        string out;
        const std::size_t before = peak_memory_bytes();
        provider->get_value("none", out, 0);
        growth = peak_memory_bytes() - before;
        provider.reset();
        stand_in::reset();
    }
    fs::remove_all(folder);
    return growth;
}

int write_peak_result(const char* path, std::size_t growth) {
    std::FILE* result = std::fopen(path, "wb");
    if (result == nullptr) return 3;
    std::fprintf(result, "%zu", growth);
    return std::fclose(result) == 0 ? 0 : 3;
}

// The multiple of the answer's size by which one fresh process's peak grows.
double peak_multiple(const char* kind, const fs::path& answer_file, std::size_t answer_bytes) {
    const fs::path result_file = answer_file.parent_path() / (std::string(kind) + ".result");
    if (run_fresh_process({peak_child_flag, kind, answer_file, result_file}) != 0) return -1;
    const std::string result = read_text(result_file);
    return static_cast<double>(std::stoull(result.empty() ? "0" : result)) /
           static_cast<double>(answer_bytes);
}

}  // namespace

void bench_files() {
    for (const auto& size : update_sizes) {
        update_runs updates(update_envelopes(size.bytes));
        add_row(std::string("settings update, ") + size.label + " answer", updates.against_floor(),
                size.update_target);
        if (const auto reference = reference_update(updates.envelopes()))
            add_row(std::string("settings update, ") + size.label +
                        " answer, against simdjson's parse + write + flush",
                    updates.against(reference), size.simdjson_target);
        add_row(std::string("storage file load at start, ") + size.label + " answer",
                measure_load(updates.envelopes(), load_floor), size.load_target);
        if (const auto reference = reference_load())
            add_row(std::string("storage file load at start, ") + size.label +
                        " answer, against simdjson's parse + the same records",
                    measure_load(updates.envelopes(), reference), size.simdjson_target);
    }
}

std::string bench_peak_memory() {
    const fs::path folder = temp_folder("peak-answer");
    const std::string answer = envelope(update_answer(10000000).text);
    const fs::path answer_file = folder / "answer.json";
    if (!write_durably(answer_file, answer)) return "Peak memory: the answer file could not be written.";
    const double operation = peak_multiple("operation", answer_file, answer.size());
    const double floor = peak_multiple("floor", answer_file, answer.size());
    fs::remove_all(folder);
    char text[400];
    std::snprintf(text, sizeof text,
                  "| peak memory, each in a fresh process that read the answer from a file | growth over the "
                  "answer's size | floor (parse once, serialise once, write) | target | verdict |\n"
                  "|---|---|---|---|---|\n"
                  "| settings update, %.1f MB answer of 100000 settings | %.1f x | %.1f x | <= 3 x | %s |",
                  answer.size() / 1e6, operation, floor, verdict(operation <= 3.0));
    return text;
}

namespace {

// ---- peak memory of reading refused input, each from a fresh process -----

// The peak's growth while a provider reads a refused input: an answer the
// stand-in hands out where it lies, or a storage file, which the provider
// reads whole. What the process held before (the answer, the provider) is
// not counted.
std::size_t peak_growth_of_refused_answer(std::vector<std::string>& answer) {
    const fs::path folder = temp_folder("peak-refused");
    provider_handle provider = make_provider();
    bring_up(*provider, folder);
    stand_in::hand_out(answer);
    string out;
    const std::size_t before = peak_memory_bytes();
    if (provider->get_value("none", out, 0) == 0) std::fprintf(stderr, "bench: a refused answer was taken\n");
    const std::size_t growth = peak_memory_bytes() - before;
    provider.reset();
    stand_in::reset();
    fs::remove_all(folder);
    return growth;
}

std::size_t peak_growth_of_refused_storage(const fs::path& file) {
    const fs::path folder = temp_folder("peak-refused");
    fs::copy_file(file, folder / storage_name);
    provider_handle provider = make_provider();
    string out;
    const std::size_t before = peak_memory_bytes();
    provider->set_storage_path(folder.wstring().c_str());
    const std::size_t growth = peak_memory_bytes() - before;
    if (provider->get_value("0", out, 1) == 0)
        std::fprintf(stderr, "bench: a refused storage file was read\n");
    provider.reset();
    fs::remove_all(folder);
    return growth;
}

struct refused_input {
    const char* label;
    testing::tiny_document document;
    bool refused = true;  // else read, for what any read costs at first
};

namespace docs = testing;

// The densest inputs over each count: those the reader took whole,
// and those just over the limit, where the least text buys the most counted.
const refused_input refused_inputs[] = {
    {"an answer of one setting, read: what an update costs at first",
     {"answer", false, docs::answer_settings_head, 1, false, docs::answer_tail},
     false},
    {"a storage file of one setting, read: what a load costs at first",
     {"storage", true, docs::storage_settings_head, 1, false, docs::storage_tail},
     false},
    {"answer of tiny settings at the byte limit",
     {"answer", false, docs::answer_settings_head, 16'000'000, false, docs::answer_tail}},
    {"answer of 3 000 000 ids", {"answer", false, docs::answer_ids_head, 3'000'000, true, docs::answer_tail}},
    {"answer one setting over the limit",
     {"answer", false, docs::answer_settings_head, 1'000'001, false, docs::answer_tail}},
    {"answer one id over the limit",
     {"answer", false, docs::answer_ids_head, 100'001, true, docs::answer_tail}},
    {"answer one value over the limit, where nothing is read",
     {"answer", false, docs::answer_values_head, 4'000'000, false, docs::answer_values_tail}},
    {"storage file of tiny settings at the byte limit",
     {"storage", true, docs::storage_settings_head, 33'000'000, false, docs::storage_tail}},
    {"storage file of 3 000 000 ids",
     {"storage", true, docs::storage_ids_head, 3'000'000, true, docs::storage_tail}},
    {"storage file one setting over the limit",
     {"storage", true, docs::storage_settings_head, 1'000'001, false, docs::storage_tail}},
    {"storage file one id over the limit",
     {"storage", true, docs::storage_ids_head, 100'001, true, docs::storage_tail}},
    {"storage file one value over the limit, in the fields",
     {"storage", true, docs::storage_values_head, 16'000'000, false, docs::storage_values_tail}},
};

bool write_document(const testing::tiny_document& document, const fs::path& path) {
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr) return false;
    bool written = true;
    document.write([&](std::string_view piece) {
        written = written && std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
    });
    return std::fclose(file) == 0 && written;
}

}  // namespace

std::string bench_refused_peaks() {
    const fs::path folder = temp_folder("peak-refused-inputs");
    std::string table =
        "| peak memory of reading a refused input, each in a fresh process | input | peak growth | growth "
        "over "
        "the input's size | target | verdict |\n|---|---|---|---|---|---|\n";
    for (const refused_input& input : refused_inputs) {
        const fs::path file = folder / "input.json";
        const fs::path result_file = folder / "refused.result";
        const double size = static_cast<double>(input.document.size());
        double growth = -1;
        if (write_document(input.document, file) &&
            run_fresh_process({peak_child_flag, input.document.name, file, result_file}) == 0) {
            const std::string result = read_text(result_file);
            growth = result.empty() ? -1 : static_cast<double>(std::stoull(result));
        }
        char row[320];
        if (input.refused) {
            const double multiple = growth / size;
            std::snprintf(row, sizeof row, "| %s | %.1f MB | %.1f MB | %.2f x | <= 3 x | %s |\n", input.label,
                          size / 1e6, growth / 1e6, multiple, verdict(growth >= 0 && multiple <= 3.0));
        } else {
            std::snprintf(row, sizeof row, "| %s | %.0f bytes | %.1f MB | - | - | - |\n", input.label, size,
                          growth / 1e6);
        }
        table += row;
    }
    fs::remove_all(folder);
    table +=
        "\nA storage file is read whole into one buffer before it is parsed, which is one time its size of "
        "the "
        "growth; an answer is read where the cloud library holds it. The first two rows are what any read "
        "adds at first (code and buffers touched for the first time), which weighs on the smallest inputs "
        "refused: those just over a limit.";
    return table;
}

bool is_peak_child(int argc, char** argv) {
    return argc == 5 && std::string(argv[1]) == peak_child_flag;
}

int run_peak_child(char** argv) {
    const std::string kind = argv[2];
    std::size_t growth = 0;
    if (kind == "storage") {
        growth = peak_growth_of_refused_storage(argv[3]);
        return write_peak_result(argv[4], growth);
    }
    std::vector<std::string> answer;
    answer.push_back(read_text(argv[3]));
    if (answer.front().empty()) return 2;
    if (kind == "answer") return write_peak_result(argv[4], peak_growth_of_refused_answer(answer));
    const bool floor = kind == "floor";
    growth = peak_growth_of_update(floor, answer);
    return write_peak_result(argv[4], growth);
}

bool is_repeat_run(int argc, char** argv) {
    return (argc == 4 || argc == 5) && std::string(argv[1]) == "--repeat";
}

int run_repeated(char** argv) {
    const std::string what = argv[2];
    const int count = std::atoi(argv[3]);
    if (what == "values" && count > 0)
        return repeat_visits(count, argv[4] != nullptr ? std::strtoul(argv[4], nullptr, 10) : 1000);
    if (what == "typed" && count > 0) return repeat_typed_reads(count);
    if (what == "value" && count > 0) return repeat_cached_reads(count);
    const long long bytes = argv[4] != nullptr ? std::atoll(argv[4]) : 10000000;
    if ((what != "update" && what != "load") || count <= 0 || bytes <= 0) return 2;
    provider_with_settings p("repeat", update_envelopes(static_cast<std::size_t>(bytes)));
    string out;
    if (what == "update") {
        for (int i = 0; i < count; ++i) p.provider->get_value("none", out, 0);
        return 0;
    }
    const fs::path twin = temp_folder("twin");
    fs::copy_file(p.folder / storage_name, twin / storage_name);
    const provider_handle loader = make_provider();
    for (int i = 0; i < count; ++i)
        loader->set_storage_path((i % 2 == 0 ? twin : p.folder).wstring().c_str());
    fs::remove_all(twin);
    return 0;
}

void chart_updates() {
    for (double bytes = 10; bytes <= 1e7; bytes *= 10) {
        const auto size = static_cast<std::size_t>(bytes);
        update_runs updates(
            differing_envelopes([size](unsigned g) { return answer_with_strings(10, size, {5}, g); }));
        add_point("update", "value_bytes", bytes, updates.against_floor());
    }
    for (double count = 10; count <= 1e5; count *= 10) {
        const auto n = static_cast<std::size_t>(count);
        update_runs updates(
            differing_envelopes([n](unsigned g) { return answer_with_strings(n, 16, {}, g); }));
        add_point("update", "settings", count, updates.against_floor());
    }
}

}  // namespace splitrun::bench
