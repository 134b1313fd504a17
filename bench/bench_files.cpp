// The work that touches files: a settings update (parse, store, save), the
// load of the storage file at start, and the peak memory of an update.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "bench_answers.hpp"
#include "bench_measure.hpp"
#include "bench_platform.hpp"
#include "bench_provider.hpp"
#include "bench_suites.hpp"
#include "provider/fake_clients.hpp"

namespace splitrun::bench {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* storage_name = "splitrun_storage.json";
constexpr const char* config_name = "splitrun_config.json";

// The least an update must do: parse the answer once, build the storage
// document around the parsed settings and ids (moved, not copied),
// serialise it once and replace the file durably.
void update_floor(const std::string& answer, const fs::path& file) {
    json parsed = json::parse(answer);
    json document = json::object();
    document["app_version"] = "1.0";
    json& cache = document["cache"];
    cache["ids"] = std::move(parsed["ids"]);
    cache["last_update"] = 1700000000;
    cache["settings"] = std::move(parsed["settings"]);
    document["fields"] = json::array();
    document["version"] = 1;
    if (!write_durably(file, document.dump())) std::fprintf(stderr, "bench: the floor could not write\n");
}

// The least a load at start must do: read the storage file, try the
// configuration file (absent here), parse the stored document once.
void load_floor(const fs::path& folder) {
    const file_bytes stored = read_file_once(folder / storage_name);
    if (try_open_file(folder / config_name)) std::fprintf(stderr, "bench: unexpected configuration file\n");
    const json parsed = json::parse(stored.data.get(), stored.data.get() + stored.size);
    if (!parsed.is_object()) std::fprintf(stderr, "bench: the storage file is not an object\n");
}

// An update as a host triggers it, beside its floor on the same answer.
paired_figures measure_update(const std::string& answer) {
    provider_with_settings p("update", answer);
    const fs::path floor_file = p.folder / "floor" / storage_name;
    fs::create_directories(floor_file.parent_path());
    string out;
    return measure_pair([&] { p.provider->get_value("none", out, 0); },
                        [&] { update_floor(answer, floor_file); },
                        pace_for_bytes(static_cast<double>(answer.size())));
}

// A provider pointed at another folder reads its files again: two folders
// holding the same storage file, taken in turn.
paired_figures measure_load(const std::string& answer) {
    provider_with_settings p("load", answer);
    const fs::path twin = temp_folder("twin");
    fs::copy_file(p.folder / storage_name, twin / storage_name);
    settings_provider_impl loader;
    bool flip = false;
    const auto figures = measure_pair(
        [&] {
            flip = !flip;
            loader.set_storage_path((flip ? twin : p.folder).wstring().c_str());
        },
        [&] { load_floor(p.folder); }, pace_for_bytes(static_cast<double>(answer.size())));
    fs::remove_all(twin);
    return figures;
}

struct answer_size {
    const char* label;
    std::size_t bytes;
};
constexpr answer_size update_sizes[] = {{"1 KB", 1000}, {"100 KB", 100000}, {"10 MB", 10000000}};

std::string update_answer(std::size_t bytes) {
    return answer_with_records(std::max<std::size_t>(1, bytes / 100), bytes).text;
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

// The peak's growth over what the process held with the answer read in.
std::size_t peak_growth_of_update(bool floor, std::string answer) {
    const fs::path folder = temp_folder("peak");
    // The stand-in service holds the one copy of the answer, as the cloud
    // binding's answer text would be held.
    if (!floor) testing::fake_cloud().answer_with(std::move(answer));
    const std::size_t before = peak_memory_bytes();
    if (floor) {
        update_floor(answer, folder / storage_name);
    } else {
        settings_provider_impl provider;
        provider.set_storage_path(folder.wstring().c_str());
        provider.set_app_id("bench");
        provider.set_app_version("1.0");
        string out;
        provider.get_value("none", out, 0);
    }
    const std::size_t after = peak_memory_bytes();
    fs::remove_all(folder);
    return after - before;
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
        const std::string answer = update_answer(size.bytes);
        add_row(std::string("settings update, ") + size.label + " answer", measure_update(answer), "1.3");
        add_row(std::string("storage file load at start, ") + size.label + " answer", measure_load(answer),
                size.bytes == 100000 ? "-" : "1.2");
    }
}

std::string bench_peak_memory() {
    const fs::path folder = temp_folder("peak-answer");
    const std::string answer = update_answer(10000000);
    const fs::path answer_file = folder / "answer.json";
    if (!write_durably(answer_file, answer)) return "Peak memory: the answer file could not be written.";
    const double operation = peak_multiple("operation", answer_file, answer.size());
    const double floor = peak_multiple("floor", answer_file, answer.size());
    fs::remove_all(folder);
    char text[400];
    std::snprintf(text, sizeof text,
                  "| peak memory, each in a fresh process that read the answer from a file | growth over the "
                  "answer's size | floor (parse once, serialise once, write) | target |\n|---|---|---|---|\n"
                  "| settings update, %.1f MB answer of 100000 settings | %.1f x | %.1f x | <= 4 x |",
                  answer.size() / 1e6, operation, floor);
    return text;
}

bool is_peak_child(int argc, char** argv) {
    return argc == 5 && std::string(argv[1]) == peak_child_flag;
}

int run_peak_child(char** argv) {
    const bool floor = std::string(argv[2]) == "floor";
    std::string answer = read_text(argv[3]);
    if (answer.empty()) return 2;
    const std::size_t growth = peak_growth_of_update(floor, std::move(answer));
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
    const long long bytes = argv[4] != nullptr ? std::atoll(argv[4]) : 10000000;
    if ((what != "update" && what != "load") || count <= 0 || bytes <= 0) return 2;
    provider_with_settings p("repeat", update_answer(static_cast<std::size_t>(bytes)));
    string out;
    if (what == "update") {
        for (int i = 0; i < count; ++i) p.provider->get_value("none", out, 0);
        return 0;
    }
    const fs::path twin = temp_folder("twin");
    fs::copy_file(p.folder / storage_name, twin / storage_name);
    settings_provider_impl loader;
    for (int i = 0; i < count; ++i) loader.set_storage_path((i % 2 == 0 ? twin : p.folder).wstring().c_str());
    fs::remove_all(twin);
    return 0;
}

void chart_updates() {
    for (double bytes = 10; bytes <= 1e7; bytes *= 10)
        add_point("update", "value_bytes", bytes,
                  measure_update(answer_with_strings(10, static_cast<std::size_t>(bytes), {5}).text));
    for (double count = 10; count <= 1e5; count *= 10)
        add_point("update", "settings", count,
                  measure_update(answer_with_strings(static_cast<std::size_t>(count), 16, {}).text));
}

}  // namespace splitrun::bench
