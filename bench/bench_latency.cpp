#include "bench_latency.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench_measure.hpp"

namespace splitrun::bench {

namespace {

using clock_type = std::chrono::steady_clock;

std::uint64_t since(clock_type::time_point start, clock_type::time_point end) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
}

// Starts the threads together, lets them run for `duration`, stops them and
// waits for them. Each thread runs body(thread, stop).
void run_threads(int threads, std::chrono::milliseconds duration,
                 const std::function<void(int thread, const std::atomic<bool>& stop)>& body) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            body(t, stop);
        });
    while (ready.load() < threads) std::this_thread::yield();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(duration);
    stop.store(true, std::memory_order_relaxed);
    for (auto& thread : running) thread.join();
}

}  // namespace

std::size_t latency_histogram::bucket_of(std::uint64_t ns) noexcept {
    if (ns < exact_below) return static_cast<std::size_t>(ns);
    const int doubling = std::bit_width(ns) - 1;  // at least 10
    const auto step = static_cast<std::size_t>((ns >> (doubling - 6)) & (steps_per_doubling - 1));
    return exact_below + static_cast<std::size_t>(doubling - 10) * steps_per_doubling + step;
}

std::uint64_t latency_histogram::lower_bound_of(std::size_t bucket) noexcept {
    if (bucket < exact_below) return bucket;
    const std::size_t above = bucket - exact_below;
    const int doubling = static_cast<int>(above / steps_per_doubling) + 10;
    const std::uint64_t step = above % steps_per_doubling;
    return (steps_per_doubling + step) << (doubling - 6);
}

void latency_histogram::add(std::uint64_t ns) noexcept {
    ++counts_[bucket_of(ns)];
    ++count_;
    max_ = std::max(max_, ns);
}

void latency_histogram::merge(const latency_histogram& other) noexcept {
    for (std::size_t i = 0; i < bucket_count; ++i) counts_[i] += other.counts_[i];
    count_ += other.count_;
    max_ = std::max(max_, other.max_);
}

std::uint64_t latency_histogram::quantile_ns(double q) const noexcept {
    if (count_ == 0) return 0;
    const auto wanted = static_cast<std::uint64_t>(q * static_cast<double>(count_ - 1)) + 1;
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < bucket_count; ++i) {
        seen += counts_[i];
        if (seen >= wanted) return std::min(lower_bound_of(i), max_);
    }
    return max_;
}

std::uint64_t latency_histogram::count_from(std::uint64_t ns) const noexcept {
    std::uint64_t calls = 0;
    for (std::size_t i = bucket_of(ns); i < bucket_count; ++i) calls += counts_[i];
    return calls;
}

latency_histogram time_reads(int threads, std::chrono::milliseconds duration,
                             const std::function<void(int thread)>& read) {
    // Apart from one another: each thread counts into its own, merged after.
    std::vector<std::unique_ptr<latency_histogram>> own;
    for (int t = 0; t < threads; ++t) own.push_back(std::make_unique<latency_histogram>());
    run_threads(threads, duration, [&](int thread, const std::atomic<bool>& stop) {
        latency_histogram& latencies = *own[static_cast<std::size_t>(thread)];
        while (!stop.load(std::memory_order_relaxed)) {
            const auto start = clock_type::now();
            read(thread);
            latencies.add(since(start, clock_type::now()));
        }
    });
    latency_histogram all;
    for (const auto& each : own) all.merge(*each);
    return all;
}

std::uint64_t count_reads(int threads, std::chrono::milliseconds duration,
                          const std::function<void(int thread)>& read) {
    struct alignas(64) counter {
        std::uint64_t calls = 0;
    };
    std::vector<counter> counts(static_cast<std::size_t>(threads));
    run_threads(threads, duration, [&](int thread, const std::atomic<bool>& stop) {
        std::uint64_t calls = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            read(thread);
            ++calls;
        }
        counts[static_cast<std::size_t>(thread)].calls = calls;
    });
    std::uint64_t total = 0;
    for (const counter& each : counts) total += each.calls;
    return total;
}

std::uint64_t time_ns(const std::function<void()>& call) {
    const auto start = clock_type::now();
    call();
    return since(start, clock_type::now());
}

std::string percentiles(const latency_histogram& latencies) {
    char over[80];
    std::snprintf(over, sizeof over, "; %llu of %.0f M over 1 ms",
                  static_cast<unsigned long long>(latencies.count_from(1'000'000)),
                  static_cast<double>(latencies.count()) / 1e6);
    return human_ns(static_cast<double>(latencies.quantile_ns(0.5))) + " / " +
           human_ns(static_cast<double>(latencies.quantile_ns(0.99))) + " / " +
           human_ns(static_cast<double>(latencies.max_ns())) + over;
}

}  // namespace splitrun::bench
