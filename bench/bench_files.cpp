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

bool is_peak_child(int argc, char** argv) {
    return argc == 5 && std::string(argv[1]) == peak_child_flag;
}

int run_peak_child(char** argv) {
    const bool floor = std::string(argv[2]) == "floor";
    std::vector<std::string> answer;
    answer.push_back(read_text(argv[3]));
    if (answer.front().empty()) return 2;
    const std::size_t growth = peak_growth_of_update(floor, answer);
    std::FILE* result = std::fopen(argv[4], "wb");
    if (result == nullptr) return 3;
    std::fprintf(result, "%zu", growth);
    return std::fclose(result) == 0 ? 0 : 3;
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
