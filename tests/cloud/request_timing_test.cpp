#include "cloud/request_timing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace splitrun::cloud {
namespace {

using namespace std::chrono_literals;

TEST(remaining_timeout_ms, subtracts_whole_elapsed_milliseconds) {
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    struct timing_case {
        const char* name;
        std::uint32_t timeout_ms;
        std::chrono::nanoseconds elapsed;
        std::int32_t remaining;
    };
    const timing_case cases[] = {
        {"no time elapsed", 5000, 0ns, 5000},
        {"part of a millisecond is not taken off", 5000, 999'999ns, 5000},
        {"one whole millisecond", 5000, 1ms, 4999},
        {"rounded toward zero", 5000, 1'999'999ns, 4999},
        {"budget used exactly", 250, 250ms, 0},
        {"wait overran the budget", 100, 103'500'000ns, -3},
        {"zero budget", 0, 0ns, 0},
        {"zero budget overrun", 0, 5ms, -5},
        {"long waits", 3'600'000, 3'599'999ms, 1},
        {"largest signed budget", 2'147'483'647u, 0ns, max},
        {"budget beyond the signed field stays long", 4'294'967'295u, 0ns, max},
        {"beyond the field, less time waited", 2'147'483'657u, 10ms, max},
        {"beyond the field, waited down into it", 2'147'483'657u, 11ms, max - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(remaining_timeout_ms(c.timeout_ms, c.elapsed), c.remaining);
    }
}

}  // namespace
}  // namespace splitrun::cloud
