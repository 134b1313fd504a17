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

// Thirty thousand levels: the JSON library copies and writes such a value recursively.
std::string deep_arrays() {
    return std::string(30000, '[') + std::string(30000, ']');
}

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
        {"nested too deep", R"({"app_id":"shop","x":)" + deep_arrays() + "}", {}, {}, {}},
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

TEST(cli_storage_files, status_reads_what_the_library_would_load) {
    const cli::storage_facts full = cli::read_storage_facts(
        R"({"app_version":"1.0","cache":{"ids":["tc_b","tc_a"],"last_update":1700000000,)"
        R"("settings":{"a":1,"b":{"c":2}}},"fields":[{"name":"anon_id","value":"dave"},)"
        R"({"name":"locale","value":"de"}],"version":1})");
    EXPECT_EQ(full.problem, "");
    EXPECT_TRUE(full.has_answer);
    EXPECT_EQ(full.app_version, "1.0");
    EXPECT_EQ(full.last_update_seconds, 1700000000);
    EXPECT_EQ(full.settings, 2u);
    EXPECT_EQ(full.ids, (std::vector<std::string>{"tc_a", "tc_b"}));
    const std::vector<std::pair<std::string, std::string>> fields = {{"anon_id", "dave"}, {"locale", "de"}};
    EXPECT_EQ(full.fields, fields);

    const cli::storage_facts no_answer = cli::read_storage_facts(R"({"fields":[],"version":1})");
    EXPECT_EQ(no_answer.problem, "");
    EXPECT_FALSE(no_answer.has_answer);

    struct problem_case {
        std::string text;
        const char* problem;
    };
    const problem_case problems[] = {
        {"[]", "not a JSON object"},
        {R"({"version":)" + deep_arrays() + "}", "arrays and objects nest deeper than 256 levels"},
        {R"({"cache":{"settings":)" + deep_arrays() + R"(},"fields":[],"version":1})",
         "arrays and objects nest deeper than 256 levels"},
        {R"({"version":2,"fields":[]})", "version is 2, not 1"},
        {R"({"cache":{"ids":[]},"version":1})", "the library cannot read it"},
        {R"({"fields":[{"name":"a"}],"version":1})", "the library cannot read it"},
    };
    for (const problem_case& row : problems) {
        SCOPED_TRACE(row.text.substr(0, 40));
        const cli::storage_facts facts = cli::read_storage_facts(row.text);
        EXPECT_NE(facts.problem.find(row.problem), std::string::npos) << facts.problem;
        EXPECT_TRUE(facts.fields.empty()) << "nothing half read";
    }
}

TEST(cli_storage_files, the_remembered_app_id_comes_back_only_from_the_clis_own_file) {
    EXPECT_EQ(cli::read_remembered_app_id(cli::remembered_app_id_file("shop \"beta\"")), "shop \"beta\"");
    for (const std::string& text :
         {std::string(R"({"version":2,"app_id":"shop"})"), std::string(R"({"version":1,"app_id":""})"),
          std::string(R"({"version":1,"app_id":5})"), std::string("not json"),
          R"({"version":)" + deep_arrays() + R"(,"app_id":"shop"})"})
        EXPECT_FALSE(cli::read_remembered_app_id(text)) << text.substr(0, 40);
}

TEST(cli_storage_files, utc_text_is_the_civil_time_of_the_seconds) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},          {1700000000, "2023-11-14T22:13:20Z"},
        {951782400, "2000-02-29T00:00:00Z"},  {-1, "1969-12-31T23:59:59Z"},
        {2147483647, "2038-01-19T03:14:07Z"}, {4102444800, "2100-01-01T00:00:00Z"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(cli::utc_text(seconds), text) << seconds;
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
