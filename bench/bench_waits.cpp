// What a host's reads and its destroy wait for while the cloud is slow or
// down: a cached read during another thread's refresh, a typed read during
// the request thread's refresh, and a cached read and a destroy while the
// request thread waits for a cloud that was down when the provider was made.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <splitrun/typed_reads.hpp>
#include <string>
#include <thread>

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
using clock_type = std::chrono::steady_clock;

constexpr std::size_t settings_count = 1000;

std::vector<std::string> envelopes_of_records() {
    return differing_envelopes([](unsigned g) { return answer_with_records(settings_count, 100000, g); }, 3);
}

std::string share_of(std::uint64_t ns, std::chrono::milliseconds wait) {
    char text[64];
    std::snprintf(text, sizeof text, "%s (%.2f %% of the wait)", human_ns(static_cast<double>(ns)).c_str(),
                  100.0 * static_cast<double>(ns) / 1e6 / static_cast<double>(wait.count()));
    return text;
}

// Times `read` again and again until `done` holds; the longest call.
template <typename Read, typename Done>
std::uint64_t longest_read_until(Read&& read, Done&& done) {
    std::uint64_t longest = 0;
    while (!done()) longest = std::max(longest, time_ns(read));
    return longest;
}

std::function<bool()> for_the_next(std::chrono::milliseconds duration) {
    const auto end = clock_type::now() + duration;
    return [end] { return clock_type::now() >= end; };
}

// Waits until the stand-in has been asked since it counted `asked`.
bool wait_for_ask(std::size_t asked, std::chrono::milliseconds timeout) {
    const auto end = clock_type::now() + timeout;
    while (stand_in::asks() == asked) {
        if (clock_type::now() >= end) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// A host thread's read that refreshes waits on the cloud for `wait`; the
// longest cached read meanwhile, over three rounds, and the longest of the
// same reads with nothing in flight.
void bench_read_during_refresh() {
    constexpr auto wait = 1000ms;
    provider_with_settings p("slow", envelopes_of_records());
    name_cycle names = names_at(spread_positions(settings_count, 256), true);
    string out;
    const auto read = [&] { p.provider->get_value(names.take(), out, 1); };
    stand_in::delay_answers(wait);
    std::uint64_t longest = 0;
    std::uint64_t floor_longest = 0;
    for (int round = 0; round < 3; ++round) {
        const std::size_t asked = stand_in::asks();
        std::atomic<bool> done{false};
        std::thread refresher([&] {
            string fresh;
            if (p.provider->get_value(names.names.front().c_str(), fresh, 0) != status::ok)
                std::fprintf(stderr, "bench: the slow refresh failed\n");
            done = true;
        });
        if (!wait_for_ask(asked, 5s)) std::fprintf(stderr, "bench: the slow refresh asked nothing\n");
        longest = std::max(longest, longest_read_until(read, [&] { return done.load(); }));
        refresher.join();
        floor_longest = std::max(floor_longest, longest_read_until(read, for_the_next(300ms)));
    }
    stand_in::delay_answers(0ms);
    add_wait_row("longest cached get_value while another thread's refresh waits 1 s on the cloud (3 rounds)",
                 share_of(longest, wait),
                 human_ns(static_cast<double>(floor_longest)) + ": the same reads, no refresh in flight",
                 "<= 5 % of the wait", static_cast<double>(longest) <= 0.05 * 1e6 * wait.count());
}

// The request thread's refresh waits on the cloud for `wait`; the longest
// typed read of a host thread meanwhile, until the refresh has committed.
void bench_typed_read_during_background_refresh() {
    constexpr auto wait = 2500ms;
    provider_with_settings p("background", envelopes_of_records(),
                             provider_with_settings::request_thread::idle);
    const std::string name = setting_name(settings_count / 2);
    settings_provider& provider = *p.provider;
    const std::string before = read_json(provider, name.c_str(), "").value;
    const auto read = [&] { (void)read_json(provider, name.c_str(), ""); };
    const std::uint64_t floor_longest = longest_read_until(read, for_the_next(300ms));

    stand_in::delay_answers(wait);
    const std::size_t asked = stand_in::asks();
    provider.set_update_interval(100);
    if (!wait_for_ask(asked, 5s)) std::fprintf(stderr, "bench: the request thread asked nothing\n");
    const auto give_up = clock_type::now() + wait * 3;
    std::uint64_t longest = 0;
    std::string now_read = before;
    while (now_read == before && clock_type::now() < give_up)
        longest = std::max(longest, time_ns([&] { now_read = read_json(provider, name.c_str(), "").value; }));
    provider.set_update_interval(24 * 3600 * 1000);
    stand_in::delay_answers(0ms);
    if (now_read == before) std::fprintf(stderr, "bench: the background refresh never committed\n");
    add_wait_row(
        "longest typed read (read_json) on a host thread during the request thread's refresh against a "
        "cloud that answers in 2.5 s",
        share_of(longest, wait),
        human_ns(static_cast<double>(floor_longest)) + ": the same reads, no refresh in flight",
        "no wait for the network (<= 5 % of it)", static_cast<double>(longest) <= 0.05 * 1e6 * wait.count());
}

// The storage file as the last update wrote it, made older by `seconds`.
void age_storage_file(const fs::path& file, std::int64_t seconds) {
    nlohmann::json document;
    {
        std::ifstream in(file, std::ios::binary);
        document = nlohmann::json::parse(in);
    }
    auto& last_update = document["cache"]["last_update"];
    last_update = last_update.get<std::int64_t>() - seconds;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << document.dump();
}

// The cloud is down when the provider is made; its request thread starts a
// refresh at once (the stored answer is two hours old, the interval one) and
// waits for the cloud. Half a second later: a cached read, then the destroy.
void bench_cloud_down(std::optional<std::uint32_t> request_timeout_ms) {
    const fs::path folder = temp_folder("down");
    const std::vector<std::string> envelopes = envelopes_of_records();
    stand_in::hand_out(envelopes);
    {
        const provider_handle seed = make_provider();
        bring_up(*seed, folder);
        string value;
        seed->get_value("none", value, 0);
    }
    age_storage_file(folder / storage_name, 2 * 3600);
    if (request_timeout_ms)
        std::ofstream(folder / config_name, std::ios::binary)
            << R"({"request_timeout": )" << *request_timeout_ms << "}";

    stand_in::set_cloud_up(false);
    provider_handle provider = make_provider();
    bring_up(*provider, folder);
    provider->set_update_interval(3600 * 1000);
    provider->start_request_thread();
    std::this_thread::sleep_for(500ms);
    const std::string name = setting_name(settings_count / 2);
    string out;
    std::int32_t read_status = -1;
    const std::uint64_t read_ns = time_ns([&] { read_status = provider->get_value(name.c_str(), out, 1); });
    if (read_status != status::ok) std::fprintf(stderr, "bench: the cached read found nothing stored\n");
    const std::uint64_t destroy_ns = time_ns([&] { provider.reset(); });
    stand_in::reset();
    fs::remove_all(folder);

    const std::string timeout = request_timeout_ms
                                    ? "\"request_timeout\": " + std::to_string(*request_timeout_ms)
                                    : std::string("the default request time-out");
    add_wait_row(
        "cloud down at creation, " + timeout + ": a cached get_value while the request thread waits for it",
        human_ns(static_cast<double>(read_ns)), "-", "<= 50 ms", read_ns <= 50'000'000);
    add_wait_row("cloud down at creation, " + timeout +
                     ": destroying the provider meanwhile (QvDestroyObject under Windows; no ask in flight)",
                 human_ns(static_cast<double>(destroy_ns)), "-", "<= 50 ms: the in-flight ask only",
                 destroy_ns <= 50'000'000);
}

}  // namespace

void bench_waits() {
    bench_read_during_refresh();
    bench_typed_read_during_background_refresh();
    bench_cloud_down(std::nullopt);
    bench_cloud_down(60000);
}

}  // namespace splitrun::bench
