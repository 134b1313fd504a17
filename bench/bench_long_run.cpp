// What a host that runs for days meets: providers made while another
// exists against the first of the process, a setter's wait while the request
// thread saves large updates back to back, and a refreshing read's overshoot
// of its time-out while another thread switches reporting on.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_answers.hpp"
#include "bench_latency.hpp"
#include "bench_measure.hpp"
#include "bench_platform.hpp"
#include "bench_provider.hpp"
#include "bench_suites.hpp"

namespace splitrun::bench {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* creation_child_flag = "--creation-child";
constexpr int later_creations = 50;

std::string ms_text(std::uint64_t ns) {
    return human_ns(static_cast<double>(ns));
}

// ---- creation, the first of a fresh process and those after it -------------

struct creation_figures {
    std::uint64_t first_ns = 0;
    std::uint64_t later_median_ns = 0;
    std::uint64_t later_max_ns = 0;
};

// In a fresh process: the first creation, then creations while it exists.
creation_figures measure_creations() {
    load_provider_library();
    creation_figures figures;
    provider_handle first;
    figures.first_ns = time_ns([&] { first = make_provider(); });
    std::vector<std::uint64_t> later;
    for (int i = 0; i < later_creations; ++i) {
        provider_handle another;
        later.push_back(time_ns([&] { another = make_provider(); }));
    }
    std::sort(later.begin(), later.end());
    figures.later_median_ns = later[later.size() / 2];
    figures.later_max_ns = later.back();
    return figures;
}

void bench_creation() {
    const fs::path folder = temp_folder("creation");
    const fs::path result = folder / "creation.result";
    creation_figures figures;
    if (run_fresh_process({creation_child_flag, result}) == 0) {
        std::ifstream in(result);
        in >> figures.first_ns >> figures.later_median_ns >> figures.later_max_ns;
    }
    fs::remove_all(folder);
    if (figures.first_ns == 0) {
        std::fprintf(stderr, "bench: the creation child gave no figures\n");
        return;
    }
    add_wait_row("creating a provider while another exists (median of " + std::to_string(later_creations) +
                     ", the longest in brackets), against the first creation of a fresh process",
                 ms_text(figures.later_median_ns) + " (" + ms_text(figures.later_max_ns) + ")",
                 ms_text(figures.first_ns) +
                     ": the first of the process (for Windows it finds, checks and loads the cloud library)",
                 "<= 1 ms", figures.later_max_ns <= 1'000'000);
}

// ---- a setter beside large updates saved back to back -----------------------

void bench_setter_beside_saves() {
    constexpr std::size_t answer_bytes = 10'000'000;
    constexpr auto duration = 5s;
    provider_with_settings p("setter",
                             differing_envelopes([](unsigned g) { return update_answer(answer_bytes, g); }),
                             provider_with_settings::request_thread::idle);
    settings_provider& provider = *p.provider;
    const std::size_t asked = stand_in::asks();
    provider.set_update_interval(1);
    // From the second update on, the thread saves back to back.
    while (stand_in::asks() < asked + 2) std::this_thread::sleep_for(1ms);
    latency_histogram waits;
    latency_histogram floor_waits;
    std::unordered_map<std::string, std::string> floor_fields;
    std::mutex floor_mutex;
    const auto end = std::chrono::steady_clock::now() + duration;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        const std::string value = std::to_string(i);
        waits.add(time_ns([&] { provider.set_field("bench-field", value.c_str()); }));
        // The floor: what the setter must do at least, on the same heap.
        floor_waits.add(time_ns([&] {
            std::string name("bench-field");
            std::string text(value);
            std::lock_guard lock(floor_mutex);
            floor_fields.insert_or_assign(std::move(name), std::move(text));
        }));
        std::this_thread::sleep_for(200us);
    }
    provider.set_update_interval(24 * 3600 * 1000);
    const std::size_t updates = stand_in::asks() - asked;
    add_wait_row("longest set_field while the request thread saves 10 MB updates back to back (" +
                     std::to_string(updates) + " updates in 5 s)",
                 ms_text(waits.max_ns()) + "; " + percentiles(waits),
                 ms_text(floor_waits.max_ns()) + "; " + percentiles(floor_waits), "<= 1 ms",
                 waits.max_ns() <= 1'000'000);
}

// ---- a refreshing read beside the build of the event client ------------------

// Refreshing reads with a 100 ms time-out, on one provider, for as long as
// another thread's enable_tolva_report on it takes (the event library's Init
// made to take 500 ms); the longest read's overshoot of its time-out.
std::uint64_t read_overshoot_beside_enable(const char* api_key) {
    constexpr std::uint32_t timeout_ms = 100;
    const fs::path folder = temp_folder("enable");
    provider_handle provider = make_provider();
    bring_up(*provider, folder);
    stand_in::delay_event_init(500ms);
    std::atomic<bool> enabled{false};
    std::thread enabler([&] {
        provider->enable_tolva_report(api_key, "bench-events");
        enabled = true;
    });
    std::uint64_t longest = 0;
    string out;
    while (!enabled)
        longest = std::max(longest, time_ns([&] { provider->get_value("none", out, timeout_ms, 0); }));
    enabler.join();
    stand_in::delay_event_init(0ms);
    provider.reset();
    fs::remove_all(folder);
    const std::uint64_t timeout_ns = std::uint64_t{timeout_ms} * 1'000'000;
    return longest > timeout_ns ? longest - timeout_ns : 0;
}

void bench_read_beside_enable() {
    struct key_case {
        const char* what;
        const char* key;
    };
    const key_case cases[] = {{"a key that deciphers", stand_in::good_api_key()},
                              {"a key that is refused", stand_in::refused_api_key()}};
    for (const key_case& c : cases) {
        const std::uint64_t overshoot = read_overshoot_beside_enable(c.key);
        add_wait_row(
            std::string("a refreshing get_value's overshoot of its 100 ms time-out while another thread "
                        "enables reporting with ") +
                c.what + " (the event library's Init takes 500 ms)",
            ms_text(overshoot), "-", "<= 50 ms", overshoot <= 50'000'000);
    }
}

}  // namespace

void bench_long_run() {
    bench_creation();
    bench_setter_beside_saves();
    bench_read_beside_enable();
}

bool is_creation_child(int argc, char** argv) {
    return argc == 3 && std::string(argv[1]) == creation_child_flag;
}

int run_creation_child(char** argv) {
    const creation_figures figures = measure_creations();
    std::ofstream out(argv[2]);
    out << figures.first_ns << " " << figures.later_median_ns << " " << figures.later_max_ns << "\n";
    return out ? 0 : 1;
}

}  // namespace splitrun::bench
