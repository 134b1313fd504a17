// Cached reads from many host threads: their latencies while the request
// thread updates the settings every 100 ms, and their throughput against
// one thread's. The floor's readers look names up in a plain map that never
// changes, with no lock at all (the least a read can do), under the same
// load: a thread of the floor's own runs the update floor every 100 ms.
// Operation and floor take turns, a second at a time.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_answers.hpp"
#include "bench_floors.hpp"
#include "bench_latency.hpp"
#include "bench_measure.hpp"
#include "bench_provider.hpp"
#include "bench_suites.hpp"

namespace splitrun::bench {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto phase = 1000ms;
constexpr std::uint32_t update_interval_ms = 100;
constexpr std::uint32_t no_updates_ms = 24 * 3600 * 1000;

// What one reader thread owns: its names in turn and the host's string.
struct alignas(64) reader {
    name_cycle names;
    string out;
};

std::vector<std::unique_ptr<reader>> readers_of(int threads, std::size_t settings) {
    std::vector<std::unique_ptr<reader>> readers;
    for (int t = 0; t < threads; ++t) {
        auto own = std::make_unique<reader>();
        own->names = names_at(spread_positions(settings, 4096), true);
        own->names.next = static_cast<std::size_t>(t) * 257 % own->names.names.size();
        readers.push_back(std::move(own));
    }
    return readers;
}

void read_plain(const plain_texts& texts, reader& own) {
    const auto found = texts.find(std::string_view(own.names.take()));
    if (found != texts.end())
        own.out.Assign(found->second.data(), static_cast<std::ptrdiff_t>(found->second.size()));
}

// The floor's updates: one every 100 ms after the last ended, as the
// request thread schedules them, until the object goes.
class floor_updates {
public:
    floor_updates(const std::vector<std::string>& envelopes, fs::path file)
        : thread_([this, &envelopes, file] {
              for (std::size_t next = 0; !stop_.load(); ++next) {
                  update_floor(envelopes[next % envelopes.size()], file);
                  std::this_thread::sleep_for(std::chrono::milliseconds(update_interval_ms));
              }
          }) {}
    ~floor_updates() {
        stop_ = true;
        thread_.join();
    }
    floor_updates(const floor_updates&) = delete;
    floor_updates& operator=(const floor_updates&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void bench_reads_during_updates(std::size_t bytes, const char* label, int threads) {
    const generated_answer first = update_answer(bytes);
    const std::size_t settings = first.members.size();
    const plain_texts texts = texts_of(first);
    provider_with_settings p("contention",
                             differing_envelopes([bytes](unsigned g) { return update_answer(bytes, g); }, 3),
                             provider_with_settings::request_thread::idle);
    const fs::path floor_file = p.folder / "floor" / storage_name;
    fs::create_directories(floor_file.parent_path());
    auto readers = readers_of(threads, settings);

    latency_histogram operation;
    latency_histogram floor;
    std::size_t updates = 0;
    for (int round = 0; round < 2; ++round) {
        const std::size_t asked = stand_in::asks();
        p.provider->set_update_interval(update_interval_ms);
        operation.merge(time_reads(threads, phase, [&](int t) {
            reader& own = *readers[static_cast<std::size_t>(t)];
            p.provider->get_value(own.names.take(), own.out, 1);
        }));
        p.provider->set_update_interval(no_updates_ms);
        updates += stand_in::asks() - asked;
        // An update in flight ends before the floor's turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + bytes / 50000));
        const floor_updates load(p.envelopes, floor_file);
        floor.merge(time_reads(threads, phase,
                               [&](int t) { read_plain(texts, *readers[static_cast<std::size_t>(t)]); }));
    }
    char name[200];
    std::snprintf(name, sizeof name,
                  "cached get_value from %d thread%s while %s updates run every 100 ms on the request thread "
                  "(%zu updates in %.0f s): p50 / p99 / max",
                  threads, threads == 1 ? "" : "s", label, updates, 2 * phase.count() / 1000.0);
    add_wait_row(name, percentiles(operation), percentiles(floor), "max <= 1 ms",
                 operation.max_ns() <= 1'000'000);
}

void bench_read_throughput() {
    constexpr std::size_t settings = 10000;
    const generated_answer answer = update_answer(settings * 100);
    const plain_texts texts = texts_of(answer);
    provider_with_settings p("throughput", {envelope(answer.text)});
    constexpr int many = 16;
    auto readers = readers_of(many, settings);
    const auto provider_read = [&](int t) {
        reader& own = *readers[static_cast<std::size_t>(t)];
        p.provider->get_value(own.names.take(), own.out, 1);
    };
    const auto plain_read = [&](int t) { read_plain(texts, *readers[static_cast<std::size_t>(t)]); };
    constexpr auto turn = 300ms;
    std::uint64_t one = 0, all = 0, floor_one = 0, floor_all = 0;
    for (int round = 0; round < 3; ++round) {
        one += count_reads(1, turn, provider_read);
        floor_one += count_reads(1, turn, plain_read);
        all += count_reads(many, turn, provider_read);
        floor_all += count_reads(many, turn, plain_read);
    }
    const double seconds = 3 * turn.count() / 1000.0;
    const auto describe = [&](std::uint64_t of_many, std::uint64_t of_one) {
        char text[120];
        std::snprintf(text, sizeof text, "%.1f x (%.1f M reads/s against %.1f M/s)",
                      static_cast<double>(of_many) / static_cast<double>(of_one), of_many / seconds / 1e6,
                      of_one / seconds / 1e6);
        return std::string(text);
    };
    const double ratio = static_cast<double>(all) / static_cast<double>(one);
    add_wait_row("cached get_value throughput, 16 threads against 1 (no update running)", describe(all, one),
                 describe(floor_all, floor_one), ">= 4 x", ratio >= 4.0);
}

}  // namespace

void bench_contention() {
    for (const int threads : {1, 4, 16}) bench_reads_during_updates(1000000, "1 MB", threads);
    for (const int threads : {1, 16}) bench_reads_during_updates(10000000, "10 MB", threads);
    bench_read_throughput();
}

}  // namespace splitrun::bench
