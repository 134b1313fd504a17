// Prints the cost of the library's main operations natively, each beside a
// floor measured in the same run: the least work the operation must do.
// Figures only; nothing is asserted.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "diagnostics/log.hpp"
#include "platform/file_io.hpp"
#include "provider/fake_clients.hpp"
#include "provider/publication.hpp"
#include "provider/settings_provider_impl.hpp"
#include "settings/server_response.hpp"
#include "settings/storage_file.hpp"

// The process's peak memory so far, from the platform.
std::size_t peak_memory_bytes();

namespace {

using namespace splitrun;
using clock_type = std::chrono::steady_clock;

// Median nanoseconds per call over several samples of `per_sample` calls.
double median_ns(const std::function<void()>& operation, int per_sample, int samples = 15) {
    operation();  // warm up
    std::vector<double> figures;
    for (int s = 0; s < samples; ++s) {
        const auto start = clock_type::now();
        for (int i = 0; i < per_sample; ++i) operation();
        const auto elapsed = std::chrono::duration<double, std::nano>(clock_type::now() - start).count();
        figures.push_back(elapsed / per_sample);
    }
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

struct row {
    std::string name;
    double operation_ns;
    double floor_ns;
    std::string target;
};
std::vector<row> rows;

void report(std::string name, double operation_ns, double floor_ns, std::string target) {
    rows.push_back({std::move(name), operation_ns, floor_ns, std::move(target)});
    std::fprintf(stderr, "  measured %s\n", rows.back().name.c_str());
}

std::string human(double ns) {
    char text[32];
    if (ns < 1e3)
        std::snprintf(text, sizeof text, "%.1f ns", ns);
    else if (ns < 1e6)
        std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
    else
        std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    return text;
}

std::filesystem::path temp_folder(const char* name) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("splitrun-bench-" + std::to_string(std::random_device()()) + "-" + name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// An answer's "result" with `count` settings, about `bytes` long in all.
std::string answer_text(std::size_t count, std::size_t bytes) {
    nlohmann::json settings = nlohmann::json::object();
    // Each member costs about 48 bytes besides its text: name, keys and punctuation.
    const std::size_t per_member = bytes / std::max<std::size_t>(count, 1);
    const std::size_t value_length = per_member > 49 ? per_member - 48 : 1;
    for (std::size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "setting_%07zu", i);
        settings[name] = {{"enabled", (i % 2) == 0}, {"text", std::string(value_length, 'a' + i % 26)}};
    }
    return nlohmann::json{{"ids", {"tc-1", "tc-2"}}, {"settings", settings}}.dump();
}

struct provider_with_settings {
    std::filesystem::path folder;
    std::unique_ptr<settings_provider_impl> provider = std::make_unique<settings_provider_impl>();

    provider_with_settings(const char* name, const std::string& answer) : folder(temp_folder(name)) {
        testing::fake_cloud().answer_with(answer);
        provider->set_storage_path(folder.wstring().c_str());
        provider->set_app_id("bench");
        provider->set_app_version("1.0");
        string value;
        provider->get_value("none", value, 0);
        provider->stop_request_thread();  // no background work while measuring
    }
    ~provider_with_settings() {
        provider.reset();
        std::filesystem::remove_all(folder);
    }
};

// The floor of a read: an uncontended lock, a search among the stored names,
// and the value's compact text copied into a guarded string.
struct read_floor {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> texts;  // sorted by name
    explicit read_floor(const nlohmann::json& settings) {
        for (const auto& [name, value] : settings.items()) texts.emplace_back(name, value.dump());
    }
    const std::string& find(std::string_view name) const {
        return std::lower_bound(texts.begin(), texts.end(), name,
                                [](const auto& entry, std::string_view n) { return entry.first < n; })
            ->second;
    }
};

void bench_cached_reads() {
    for (const auto& [label, bytes] :
         {std::pair{"small", std::size_t{16}}, std::pair{"large", std::size_t{100000}}}) {
        const std::string answer = answer_text(100, bytes * 100);
        provider_with_settings p(label, answer);
        const auto settings = nlohmann::json::parse(answer)["settings"];
        read_floor floor(settings);
        const char* name = "setting_0000042";
        string out;
        const double operation = median_ns([&] { p.provider->get_value(name, out, 1); }, 2000);
        const double least = median_ns(
            [&] {
                std::lock_guard lock(floor.mutex);
                out.Assign(floor.find(name).c_str());
            },
            2000);
        report(std::string("get_value, cached, ") + label + " value (" + std::to_string(bytes) + " B)",
               operation, least, "1.5");
    }
}

struct counting_visitor final : settings_visitor {
    std::size_t bytes = 0;
    void visit(const string& name, const string& value) override {
        bytes += std::strlen(name.GetText()) + std::strlen(value.GetText());
    }
};

void bench_visits() {
    for (std::size_t count : {10, 1000, 100000}) {
        const std::string answer = answer_text(count, count * 40);
        provider_with_settings p("visit", answer);
        read_floor floor(nlohmann::json::parse(answer)["settings"]);
        counting_visitor visitor;
        const int per_sample = count >= 100000 ? 1 : (count >= 1000 ? 20 : 2000);
        const double operation = median_ns([&] { p.provider->get_values(visitor, 1); }, per_sample, 9);
        const double least = median_ns(
            [&] {
                std::lock_guard lock(floor.mutex);
                for (const auto& [name, text] : floor.texts) {
                    string n;
                    string v;
                    n.Assign(name.data(), static_cast<std::ptrdiff_t>(name.size()));
                    v.Assign(text.data(), static_cast<std::ptrdiff_t>(text.size()));
                    visitor.visit(n, v);
                }
            },
            per_sample, 9);
        report("get_values over " + std::to_string(count) + " settings", operation, least, "1.5");
    }
}

void bench_updates_and_loads() {
    for (const auto& [label, bytes] :
         {std::pair{"1 KB", std::size_t{1000}}, std::pair{"100 KB", std::size_t{100000}},
          std::pair{"10 MB", std::size_t{10000000}}}) {
        const std::string answer = answer_text(std::max<std::size_t>(1, bytes / 100), bytes);
        provider_with_settings p("update", answer);
        const int per_sample = bytes >= 10000000 ? 1 : (bytes >= 100000 ? 10 : 200);
        const int samples = bytes >= 10000000 ? 5 : 11;
        string out;
        const double update = median_ns([&] { p.provider->get_value("none", out, 0); }, per_sample, samples);
        p.provider->stop_request_thread();

        // Floor: the answer parsed once, the storage document written once (durably, as the save must).
        const auto floor_file = p.folder / "floor.json";
        const double update_floor = median_ns(
            [&] {
                const auto parsed = nlohmann::json::parse(answer);
                const auto document = nlohmann::json{
                    {"cache", parsed},
                    {"fields", nlohmann::json::array()},
                    {"version", 1}}.dump();
                replace_file_contents(floor_file.wstring(), document);
            },
            per_sample, samples);
        report("settings update, " + std::string(label) + " answer", update, update_floor, "2");

        // A provider that is pointed at another folder reads its files again:
        // two folders with the same storage file, taken in turn.
        const std::string stored = read_whole_file((p.folder / "splitrun_storage.json").wstring()).value();
        const auto twin = temp_folder("twin");
        std::filesystem::copy_file(p.folder / "splitrun_storage.json", twin / "splitrun_storage.json");
        settings_provider_impl loader;
        bool flip = false;
        const double load = median_ns(
            [&] {
                flip = !flip;
                loader.set_storage_path((flip ? twin : p.folder).wstring().c_str());
            },
            per_sample, samples);
        std::filesystem::remove_all(twin);
        const double load_floor = median_ns(
            [&] {
                const auto parsed = nlohmann::json::parse(stored);
                (void)parsed;
            },
            per_sample, samples);
        report("storage file load at start, " + std::string(label), load, load_floor, "2");
    }
}

struct quiet_listener final : settings_listener {
    std::size_t calls = 0;
    void on_setting(const char*, const char*) override { ++calls; }
    void on_testcase_ids(const string_list&) override { ++calls; }
};

void bench_publication() {
    const auto settings = nlohmann::json::parse(answer_text(100, 4000))["settings"];
    const std::unordered_set<std::string> ids = {"tc-1", "tc-2"};
    for (std::size_t count : {1, 16}) {
        std::vector<quiet_listener> listeners(count);
        listener_set set;
        for (auto& listener : listeners) set.insert(&listener);
        std::mutex mutex;
        const double operation = median_ns(
            [&] {
                publish_settings(settings, set, mutex);
                publish_testcase_ids(ids, set, mutex);
            },
            200);
        // Floor: each value serialised once and every listener called with it.
        const double least = median_ns(
            [&] {
                std::lock_guard lock(mutex);
                for (const auto& [name, value] : settings.items()) {
                    const std::string text = value.dump();
                    for (auto* listener : set) listener->on_setting(name.c_str(), text.c_str());
                }
            },
            200);
        report("publication to " + std::to_string(count) + " listener" + (count == 1 ? "" : "s") +
                   " (100 settings)",
               operation, least, "-");
    }
}

void bench_logging() {
    volatile std::int32_t level_word = 0;
    std::int32_t sink = 0;
    diagnostics::trace_level_word = 0;
    const double off = median_ns(
        [&] { diagnostics::log_message("[SPLITRUN] :: bench() - ", "value {} of {}", 42, "something"); },
        1000000);
    const double empty = median_ns([&] { sink += level_word; }, 1000000);
    report("log_message, tracing off", off, empty, "2");
    diagnostics::trace_level_word = 2;
    const double on = median_ns(
        [&] { diagnostics::log_message("[SPLITRUN] :: bench() - ", "value {} of {}", 42, "something"); },
        100000);
    diagnostics::trace_level_word = 0;
    report("log_message, tracing on (formatted, composed, scrambled; no I/O)", on, empty, "-");
}

// Measured first, while nothing else has raised the process's peak.
double peak_memory_multiple(std::size_t& answer_bytes) {
    const std::string answer = answer_text(100000, 10000000);
    answer_bytes = answer.size();
    const std::size_t before = peak_memory_bytes();
    { provider_with_settings p("peak", answer); }
    const std::size_t after = peak_memory_bytes();
    return static_cast<double>(after - before) / static_cast<double>(answer_bytes);
}

void print_table(double peak_multiple, std::size_t answer_bytes) {
    std::printf("| operation | median per call | floor | ratio | target |\n|---|---|---|---|---|\n");
    for (const auto& r : rows)
        std::printf("| %s | %s | %s | %.2f | %s |\n", r.name.c_str(), human(r.operation_ns).c_str(),
                    human(r.floor_ns).c_str(), r.operation_ns / r.floor_ns,
                    r.target == "-" ? "-" : ("<= " + r.target).c_str());
    std::printf(
        "\nPeak memory of a settings update with a %.1f MB answer (fetch, store, save): %.1f times the "
        "answer's size.\n",
        answer_bytes / 1e6, peak_multiple);
}

}  // namespace

int main(int argc, char** argv) {
    const char* platform = argc > 1 ? argv[1] : "native";
    std::fprintf(stderr, "splitrun benchmarks, %s (figures only)\n", platform);
    std::size_t answer_bytes = 0;
    const double multiple = peak_memory_multiple(answer_bytes);
    bench_cached_reads();
    bench_visits();
    bench_updates_and_loads();
    bench_publication();
    bench_logging();
    print_table(multiple, answer_bytes);
    return 0;
}
