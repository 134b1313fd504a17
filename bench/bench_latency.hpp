#pragma once
// Latencies of single calls, and reader threads that time every call they
// make. Figures only; nothing is asserted.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace splitrun::bench {

// Counts of call durations: exact below a microsecond, then 64 steps per
// doubling (within 1.6 %), and the longest exactly.
class latency_histogram {
public:
    void add(std::uint64_t ns) noexcept;
    void merge(const latency_histogram& other) noexcept;
    std::uint64_t count() const noexcept { return count_; }
    std::uint64_t max_ns() const noexcept { return max_; }
    // The duration that the fraction `q` of the calls did not exceed.
    std::uint64_t quantile_ns(double q) const noexcept;
    // The calls that took `ns` or longer (to the histogram's resolution).
    std::uint64_t count_from(std::uint64_t ns) const noexcept;

private:
    static constexpr std::uint64_t exact_below = 1024;
    static constexpr int steps_per_doubling = 64;
    static constexpr std::size_t bucket_count = exact_below + (64 - 10) * steps_per_doubling;
    static std::size_t bucket_of(std::uint64_t ns) noexcept;
    static std::uint64_t lower_bound_of(std::size_t bucket) noexcept;

    std::array<std::uint64_t, bucket_count> counts_{};
    std::uint64_t count_ = 0;
    std::uint64_t max_ = 0;
};

// Runs `threads` threads that each call read(thread) over and over for
// `duration`, timing every call; returns the durations of all of them.
latency_histogram time_reads(int threads, std::chrono::milliseconds duration,
                             const std::function<void(int thread)>& read);

// Runs `threads` threads that each call read(thread) over and over for
// `duration`; returns the calls made by all of them together.
std::uint64_t count_reads(int threads, std::chrono::milliseconds duration,
                          const std::function<void(int thread)>& read);

// How long `call` took.
std::uint64_t time_ns(const std::function<void()>& call);

// "p50 / p99 / max; N of M over 1 ms" of the histogram.
std::string percentiles(const latency_histogram& latencies);

}  // namespace splitrun::bench
