#include "settings/provider_config.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "log_expectation.hpp"
#include "support/log_capture.hpp"

namespace splitrun {

// Readable failure output for config comparisons.
template <typename T>
std::string show(const std::optional<T>& value) {
    if (!value) return "-";
    if constexpr (std::is_same_v<T, std::string>)
        return '"' + *value + '"';
    else
        return std::to_string(*value);
}

void PrintTo(const provider_config& c, std::ostream* os) {
    *os << "{app_id " << show(c.app_id) << ", update_interval " << show(c.update_interval)
        << ", request_timeout " << show(c.request_timeout) << ", min " << show(c.request_min_delay)
        << ", max " << show(c.request_max_delay) << "}";
}

namespace {

using testing::expect_single_log_line;

// Every value present and distinct from anything a case writes, so a case
// shows both what it applied and what it left alone.
provider_config previous_config() {
    provider_config c;
    c.app_id = "previous";
    c.update_interval = 11;
    c.request_timeout = 22;
    c.request_min_delay = 33;
    c.request_max_delay = 44;
    return c;
}

// What a case changes in previous_config(); what it leaves unset stays.
struct config_change {
    std::optional<std::string> app_id = std::nullopt;
    std::optional<std::int64_t> update_interval = std::nullopt;
    std::optional<std::uint32_t> request_timeout = std::nullopt;
    std::optional<std::uint32_t> request_min_delay = std::nullopt;
    std::optional<std::uint32_t> request_max_delay = std::nullopt;

    provider_config applied() const {
        provider_config c = previous_config();
        if (app_id) c.app_id = app_id;
        if (update_interval) c.update_interval = update_interval;
        if (request_timeout) c.request_timeout = request_timeout;
        if (request_min_delay) c.request_min_delay = request_min_delay;
        if (request_max_delay) c.request_max_delay = request_max_delay;
        return c;
    }
};

struct config_case {
    const char* name;
    std::string text;
    int result;
    const char* log;  // empty: nothing logged
    config_change change;
};

const std::string bom = "\xEF\xBB\xBF";

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

const config_case config_cases[] = {
    {"lone request_timeout", R"({"request_timeout":2000})", 0, "", {.request_timeout = 2000}},
    {"all keys",
     R"({"app_id":"app","update_interval":5,"request_timeout":6,"request_min_delay":7,
                     "request_max_delay":8})",
     0,
     "",
     {"app", 50000, 6, 7, 8}},
    {"update_interval in milliseconds held as ticks",
     R"({"update_interval":60000})",
     0,
     "",
     {.update_interval = 600000000}},
    {"largest update_interval does not overflow",
     R"({"update_interval":2147483647})",
     0,
     "",
     {.update_interval = 21474836470000}},
    {"negative update_interval refused",
     R"({"update_interval":-5})",
     0,
     R"(Config value "update_interval" -5 refused: it must not be negative)",
     {}},
    {"a refused value does not stop the keys after it",
     R"({"update_interval":-5,"request_timeout":7})",
     0,
     R"(Config value "update_interval" -5 refused: it must not be negative)",
     {.request_timeout = 7}},
    {"negative request_timeout refused",
     R"({"request_timeout":-1})",
     0,
     R"(Config value "request_timeout" -1 refused: it must not be negative)",
     {}},
    {"negative fraction truncated toward zero, then refused",
     R"({"request_timeout":-1.9})",
     0,
     R"(Config value "request_timeout" -1 refused: it must not be negative)",
     {}},
    {"request_timeout above five minutes lowered",
     R"({"request_timeout":3600000})",
     0,
     R"(Config value "request_timeout" 3600000 lowered to the maximum of 300000 ms)",
     {.request_timeout = 300000}},
    {"request_timeout of five minutes kept",
     R"({"request_timeout":300000})",
     0,
     "",
     {.request_timeout = 300000}},
    {"negative delay refused",
     R"({"request_min_delay":-3})",
     0,
     R"(Config value "request_min_delay" -3 refused: it must not be negative)",
     {}},
    {"delay above a day lowered",
     R"({"request_max_delay":100000})",
     0,
     R"(Config value "request_max_delay" 100000 lowered to the maximum of 86400 s)",
     {.request_max_delay = 86400}},
    {"app_id a number stops the later keys",
     R"({"request_max_delay":9,"update_interval":1,"app_id":5})",
     1,
     "[json.exception.type_error.302] type must be string, but is number",
     {}},
    {"type error in the middle keeps the keys before it",
     R"({"request_min_delay":9,"request_timeout":"x","update_interval":3,"app_id":"new"})",
     1,
     "[json.exception.type_error.302] type must be number, but is string",
     {.app_id = "new", .update_interval = 30000}},
    {"object where a number belongs",
     R"({"update_interval":{"a":1}})",
     1,
     "[json.exception.type_error.302] type must be number, but is object",
     {}},
    {"fraction truncated", R"({"request_timeout":1500.9})", 0, "", {.request_timeout = 1500}},
    {"true counts as 1", R"({"request_timeout":true})", 0, "", {.request_timeout = 1}},
    {"false counts as 0", R"({"request_max_delay":false})", 0, "", {.request_max_delay = 0}},
    {"null members neither set nor clear",
     R"({"app_id":null,"update_interval":null,"request_timeout":null,"request_min_delay":null,
         "request_max_delay":null})",
     0,
     "",
     {}},
    {"unknown members ignored", R"({"other":[1,2],"request_min_delay":1})", 0, "", {.request_min_delay = 1}},
    {"array at the top applies nothing", R"([{"request_timeout":1}])", 0, "", {}},
    {"string at the top applies nothing", R"("request_timeout")", 0, "", {}},
    {"byte-order mark accepted", bom + R"({"request_timeout":2000})", 0, "", {.request_timeout = 2000}},
    {"second value not read",
     R"({"request_timeout":2000} {"app_id":"second"} garbage)",
     0,
     "",
     {.request_timeout = 2000}},
    {"empty file", "", 1, "[json.exception.parse_error.101]", {}},
    {"truncated file", R"({"request_timeout":2000)", 1, "[json.exception.parse_error.101]", {}},
    {"byte-order mark alone", bom, 1, "[json.exception.parse_error.101]", {}},
    {"number beyond 32 bits",
     R"({"update_interval":3000000000})",
     1,
     R"(number out of range for "update_interval": 3000000000)",
     {}},
    {"fraction beyond 32 bits",
     R"({"request_timeout":1e300})",
     1,
     R"(number out of range for "request_timeout")",
     {}},
    // The object itself is the first level.
    {"nesting at the depth limit",
     R"({"app_id":"x","deep":)" + nested_arrays(255) + "}",
     0,
     "",
     {.app_id = "x"}},
    {"nesting beyond the depth limit",
     R"({"app_id":"x","deep":)" + nested_arrays(256) + "}",
     1,
     "JSON nesting deeper than 256 levels",
     {}},
    {"brackets inside strings do not nest",
     R"({"app_id":"x","s":")" + std::string(300, '[') + R"(\"{"})",
     0,
     "",
     {.app_id = "x"}},
    {"deep text after the first value not read",
     R"({"app_id":"x"})" + std::string(100000, '['),
     0,
     "",
     {.app_id = "x"}},
};

TEST(config_document, applies_keys_in_fixed_order_and_stops_at_the_first_error) {
    for (const auto& c : config_cases) {
        SCOPED_TRACE(c.name);
        testing::scoped_log_capture capture;
        provider_config config = previous_config();
        EXPECT_EQ(read_config_document(c.text, config), c.result);
        EXPECT_EQ(config, c.change.applied());
        expect_single_log_line(load_config_tag, c.log);
    }
}

TEST(config_document, empty_object_leaves_an_absent_config_absent) {
    provider_config config;
    EXPECT_EQ(read_config_document("{}", config), 0);
    EXPECT_EQ(config, provider_config{});
}

TEST(config_document, nothing_is_logged_when_tracing_is_off) {
    testing::clear_captured_log();
    provider_config config;
    EXPECT_EQ(read_config_document(R"({"app_id":5})", config), 1);
    EXPECT_TRUE(testing::captured_log_lines().empty());
}

struct delay_case {
    const char* name;
    std::optional<std::uint32_t> min;
    std::optional<std::uint32_t> max;
    std::int32_t low;
    std::int32_t high;
};

constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();

const delay_case delay_cases[] = {
    {"min below max", 10, 30, 10, 30},
    {"min equal to max", 30, 30, 0, 30},
    {"min above max", 40, 30, 0, 30},
    {"no min", std::nullopt, 30, 0, 30},
    {"min zero", 0, 30, 0, 30},
    {"max zero", 5, 0, 0, 0},
    {"one-second window", 1, 2, 1, 2},
    // -1 and -2 in the file, held unsigned: beyond the signed delay, so capped.
    {"max beyond the signed range", std::nullopt, 4294967295u, 0, int32_max},
    {"both bounds beyond the signed range", 4294967294u, 4294967295u, int32_max, int32_max},
};

TEST(random_request_delay, stays_within_the_bounds_and_reaches_both_ends) {
    for (const auto& c : delay_cases) {
        SCOPED_TRACE(c.name);
        provider_config config;
        config.request_min_delay = c.min;
        config.request_max_delay = c.max;
        std::set<std::int32_t> seen;
        for (std::int64_t seed = 0; seed < 2000; ++seed) {
            const auto delay = draw_random_request_delay(config, seed * 7919 + 17000000000000000);
            ASSERT_TRUE(delay.has_value());
            ASSERT_GE(*delay, c.low);
            ASSERT_LE(*delay, c.high);
            seen.insert(*delay);
        }
        if (std::int64_t{c.high} - c.low < 100) {
            EXPECT_EQ(*seen.begin(), c.low);
            EXPECT_EQ(*seen.rbegin(), c.high);
        } else {
            EXPECT_GT(seen.size(), 1000u);  // a wide window is not collapsed onto a few values
        }
    }
}

TEST(random_request_delay, no_maximum_draws_nothing) {
    provider_config config;
    config.request_min_delay = 10;
    EXPECT_EQ(draw_random_request_delay(config, 123), std::nullopt);
    EXPECT_EQ(draw_random_request_delay(provider_config{}, 123), std::nullopt);
}

TEST(random_request_delay, seeded_by_the_low_32_bits_of_the_clock) {
    provider_config config;
    config.request_max_delay = 1000000;
    const std::int64_t now = 0x0123456789ABCDEF;
    std::set<std::int32_t> values;
    for (std::int64_t high = 0; high < 8; ++high) {
        const std::int64_t same_low_bits = (now & 0xFFFFFFFF) | (high << 40);
        EXPECT_EQ(draw_random_request_delay(config, same_low_bits), draw_random_request_delay(config, now));
        values.insert(*draw_random_request_delay(config, now + high));
    }
    EXPECT_GT(values.size(), 1u);  // another clock reading, another delay
}

}  // namespace
}  // namespace splitrun
