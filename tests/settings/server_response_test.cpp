#include "settings/server_response.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "log_expectation.hpp"
#include "settings/storage_file.hpp"
#include "support/log_capture.hpp"
#include "support/storage_reading.hpp"

namespace splitrun {
namespace {

using id_set = std::unordered_set<std::string>;
using testing::expect_single_log_line;

struct answer_case {
    const char* name;
    std::string answer;
    const char* log;       // empty: nothing logged and the answer accepted
    const char* settings;  // expected value text when accepted
    id_set ids;
};

const answer_case answer_cases[] = {
    {"two settings and two ids",
     R"({"settings":{"color":"red","size":3},"ids":["tc-1","tc-2"]})",
     "",
     R"({"color":"red","size":3})",
     {"tc-1", "tc-2"}},
    {"repeated id counts once", R"({"settings":{},"ids":["a","a","b"]})", "", "{}", {"a", "b"}},
    {"null settings accepted", R"({"settings":null,"ids":[]})", "", "null", {}},
    {"settings of any kind kept as received", R"({"settings":[1,"x"],"ids":[]})", "", R"([1,"x"])", {}},
    {"other members ignored", R"({"extra":1,"ids":["z"],"settings":7})", "", "7", {"z"}},
    {"not JSON", "{\"settings\":", "[json.exception.parse_error.101]", nullptr, {}},
    {"empty text", "", "[json.exception.parse_error.101]", nullptr, {}},
    {"trailing text after the answer",
     R"({"settings":{},"ids":[]} x)",
     "[json.exception.parse_error.101]",
     nullptr,
     {}},
    {"string instead of an object", R"("x")", "Settings missing from response", nullptr, {}},
    {"array instead of an object",
     R"([{"settings":{},"ids":[]}])",
     "Settings missing from response",
     nullptr,
     {}},
    {"no settings", R"({"ids":[]})", "Settings missing from response", nullptr, {}},
    {"no ids", R"({"settings":{}})", "Ids missing from response", nullptr, {}},
    {"ids a string",
     R"({"settings":{},"ids":"x"})",
     "[json.exception.type_error.302] type must be array, but is string",
     nullptr,
     {}},
    {"ids null",
     R"({"settings":{},"ids":null})",
     "[json.exception.type_error.302] type must be array, but is null",
     nullptr,
     {}},
    {"id not a string",
     R"({"settings":{},"ids":["a",1]})",
     "[json.exception.type_error.302] type must be string, but is number",
     nullptr,
     {}},
    {"ids an object",
     R"({"settings":{},"ids":{"a":"b"}})",
     "[json.exception.type_error.302] type must be array, but is object",
     nullptr,
     {}},
};

TEST(server_response, AcceptsCompleteAnswersAndNamesWhatIsWrongWithOthers) {
    constexpr std::int64_t now = 17000000005000000;
    for (const auto& c : answer_cases) {
        SCOPED_TRACE(c.name);
        testing::scoped_log_capture capture;
        const auto record = read_server_response(c.answer, now);
        expect_single_log_line(parse_response_tag, c.log);
        if (*c.log != '\0') {
            EXPECT_FALSE(record.has_value());
            continue;
        }
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->last_update, now);
        EXPECT_EQ(record->settings.json_text(), c.settings);
        EXPECT_EQ(record->ids, c.ids);
    }
}

TEST(server_response, RejectsNestingThatWouldOverflowTheStack) {
    const std::size_t depth = 1000000;
    const std::string answer =
        R"({"ids":[],"settings":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    testing::scoped_log_capture capture;
    EXPECT_FALSE(read_server_response(answer, 1).has_value());
    expect_single_log_line(parse_response_tag, "JSON nesting deeper than 255 levels");
}

// Settings nested as deep as an answer may hold them must survive the storage
// file, where they sit one level deeper; one level more is refused up front.
TEST(server_response, AcceptsExactlyWhatTheStorageFileCanHoldAgain) {
    const auto answer_with_depth = [](std::size_t settings_depth) {
        return R"({"ids":["t"],"settings":)" + std::string(settings_depth, '[') +
               std::string(settings_depth, ']') + "}";
    };
    const std::size_t deepest = max_response_depth - 1;  // the answer's own object is one level

    const auto record = read_server_response(answer_with_depth(deepest), 10000000);
    ASSERT_TRUE(record.has_value());
    const module_data data{"1", *record, {}};
    const auto document = write_storage_document(data);
    ASSERT_TRUE(document.has_value());
    testing::scoped_log_capture capture;
    module_data reread;
    EXPECT_EQ(testing::read_into(*document, reread), 0);
    EXPECT_EQ(reread, data);
    EXPECT_TRUE(testing::captured_log_lines().empty());

    EXPECT_FALSE(read_server_response(answer_with_depth(deepest + 1), 1).has_value());
    expect_single_log_line(parse_response_tag, "JSON nesting deeper than 255 levels");
}

TEST(TestcaseIds, ComparedAsSets) {
    struct change_case {
        const char* name;
        id_set old_ids;
        id_set new_ids;
        bool changed;
    };
    const change_case cases[] = {
        {"same ids, other order", {"a", "b"}, {"b", "a"}, false},
        {"one id gone", {"a", "b"}, {"a"}, true},
        {"one id added", {"a"}, {"a", "b"}, true},
        {"same size, other id", {"a", "b"}, {"a", "c"}, true},
        {"nothing before, nothing now", {}, {}, false},
        {"first ids", {}, {"a"}, true},
        {"all ids gone", {"a"}, {}, true},
        {"case matters", {"a"}, {"A"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testcase_ids_changed(c.old_ids, c.new_ids), c.changed);
    }
}

}  // namespace
}  // namespace splitrun
