// What splitrun-cli concludes before and during a run: the application id,
// version and refresh settings it reads from the storage folder's files, and
// when watch counts a background refresh as failed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "refresh_expectation.hpp"
#include "storage_files.hpp"

namespace {

namespace cli = splitrun::cli;

TEST(cli_storage_files, config_hints_follow_the_libraries_reading) {
    struct config_case {
        const char* label;
        std::string text;
        std::optional<std::string> app_id;
        std::optional<std::int32_t> update_interval_ms;
        std::optional<std::int32_t> request_timeout_ms;
    };
    const config_case cases[] = {
        {"all three", R"({"app_id":"shop","update_interval":60000,"request_timeout":2000})", "shop", 60000,
         2000},
        {"byte-order mark and a second value",
         "\xEF\xBB\xBF{\"app_id\":\"shop\"} {\"app_id\":\"x\"}",
         "shop",
         {},
         {}},
        {"fraction cut, true is 1", R"({"update_interval":1500.9,"request_timeout":true})", {}, 1500, 1},
        {"null is absent", R"({"app_id":null,"update_interval":5})", {}, 5, {}},
        {"an id that is no string stops the reading", R"({"app_id":5,"update_interval":1000})", {}, {}, {}},
        {"an interval of a wrong type stops the reading",
         R"({"app_id":"a","update_interval":"1","request_timeout":9})",
         "a",
         {},
         {}},
        {"beyond 32 bits", R"({"update_interval":4294967296})", {}, {}, {}},
        {"not an object", R"(["app_id","shop"])", {}, {}, {}},
        {"not JSON", "{\"app_id\":", {}, {}, {}},
        {"empty", "", {}, {}, {}},
    };
    for (const config_case& row : cases) {
        SCOPED_TRACE(row.label);
        const cli::config_hints hints = cli::read_config_hints(row.text);
        EXPECT_EQ(hints.app_id, row.app_id);
        EXPECT_EQ(hints.update_interval_ms, row.update_interval_ms);
        EXPECT_EQ(hints.request_timeout_ms, row.request_timeout_ms);
    }
}

TEST(cli_storage_files, the_stored_version_counts_only_in_a_file_the_library_loads) {
    struct storage_case {
        const char* label;
        std::string text;
        std::optional<std::string> version;
    };
    const storage_case cases[] = {
        {"stored", R"({"app_version":"2.5.0","fields":[],"version":1})", "2.5.0"},
        {"none stored", R"({"fields":[],"version":1})", {}},
        {"another format version", R"({"app_version":"2.5.0","version":2})", {}},
        {"no format version", R"({"app_version":"2.5.0"})", {}},
        {"not a string", R"({"app_version":25,"version":1})", {}},
        {"cut off", R"({"app_version":"2.5.0","ver)", {}},
    };
    for (const storage_case& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(cli::read_stored_app_version(row.text), row.version);
    }
}

// A timeline of updates and checks, with an interval of 1000 ms and a
// time-out of 500 ms: an attempt fails for certain once 1000 + 500 + the
// margin have passed without an update.
TEST(cli_refresh_expectation, tells_each_failed_attempt_once) {
    constexpr std::uint64_t limit = 1000 + 500 + cli::refresh_expectation::margin_ms;
    struct step {
        std::uint64_t at;
        bool update;                          // an update arrives at `at`
        std::optional<std::uint64_t> missed;  // else: the check at `at` reports this quiet time
    };
    struct timeline_case {
        const char* label;
        std::vector<step> steps;
    };
    const timeline_case cases[] = {
        {"updates in time",
         {{900, true, {}}, {900 + limit - 1, false, {}}, {1800, true, {}}, {1800 + limit - 1, false, {}}}},
        {"the first attempt failed", {{limit - 1, false, {}}, {limit, false, limit}, {limit + 1, false, {}}}},
        {"two attempts failed in a row",
         {{limit, false, limit}, {limit + 999, false, {}}, {limit + 1000, false, limit + 1000}}},
        {"an update after a failure starts over",
         {{limit, false, limit},
          {limit + 200, true, {}},
          {limit + 200 + limit - 1, false, {}},
          {limit + 200 + limit, false, limit}}},
    };
    for (const timeline_case& row : cases) {
        SCOPED_TRACE(row.label);
        cli::refresh_expectation expected(1000, 500, 0);
        for (const step& at : row.steps) {
            SCOPED_TRACE(at.at);
            if (at.update) {
                expected.update_arrived(at.at);
                EXPECT_EQ(expected.deadline_ms(), at.at + limit);
            } else {
                EXPECT_EQ(expected.missed(at.at), at.missed);
            }
        }
    }
}

}  // namespace
