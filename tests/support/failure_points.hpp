#pragma once
// The loop of a fault-injection run, in the manner of SQLite's out-of-memory
// tests: one run per allocation point, n = 1, 2, ..., until a run goes
// through without reaching its point; then every allocation has failed once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

#include "support/failing_allocator.hpp"

namespace splitrun::testing {

// A run arms the injection itself (allocation_faults::arm) and disarms it
// before it checks anything. The number of points.
inline std::size_t for_each_failure_point(const std::function<void(std::size_t n)>& run) {
    constexpr std::size_t limit = 100000;
    std::size_t n = 1;
    for (; n < limit; ++n) {
        run(n);
        if (!allocation_faults::fired()) break;  // as the run's arming left it
    }
    EXPECT_LT(n, limit) << "the operation never completed";
    return n;
}

// Waits until `done` holds, or until the armed failure has fired and the
// threads under test have stopped allocating: back to their waits.
inline bool wait_for_or_quiet(const std::function<bool()>& done) {
    using namespace std::chrono_literals;
    std::size_t seen = allocation_faults::counted();
    for (int quiet = 0, i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
        const std::size_t now = allocation_faults::counted();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
        if (allocation_faults::fired() && quiet >= 3) return false;
    }
    ADD_FAILURE() << "neither done nor quiet";
    return false;
}

}  // namespace splitrun::testing
