#include "settings/settings_capture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace splitrun {
namespace {

using json = nlohmann::json;

// What reading the settings while parsing must give: the settings of the
// tree that a plain parse builds, and that tree with null in their place.
struct expected_reading {
    json document;
    std::optional<std::string> settings;  // as the tree writes them
};

expected_reading read_as_tree(const std::string& text, std::initializer_list<std::string_view> path) {
    expected_reading expected{json::parse(text), std::nullopt};
    json* place = &expected.document;
    for (const std::string_view key : path) {
        if (!place->is_object() || !place->contains(key)) return expected;
        place = &place->at(std::string(key));
    }
    expected.settings = place->dump();
    *place = nullptr;
    return expected;
}

TEST(parse_with_settings, GivesWhatTheTreeHolds) {
    struct reading_case {
        const char* name;
        std::string text;
        bool storage_path;  // {"cache", "settings"} instead of {"settings"}
    };
    const reading_case cases[] = {
        {"object settings among other members", R"({"ids":["a"],"settings":{"b":{"x":[1,2]},"a":"s"},"z":0})",
         false},
        {"members out of order come out sorted", R"({"settings":{"c":1,"a":2,"b":3}})", false},
        {"a duplicate name keeps its last value", R"({"settings":{"a":1,"b":2,"a":{"n":3}}})", false},
        {"a later settings key replaces the first", R"({"settings":{"a":1},"settings":{"b":2}})", false},
        {"a later scalar replaces captured settings", R"({"settings":{"a":1},"settings":5})", false},
        {"array settings named by position", R"({"settings":[{"k":1},"x",[],null]})", false},
        {"scalar settings", R"({"settings":"text"})", false},
        {"null settings", R"({"settings":null})", false},
        {"no settings", R"({"ids":[]})", false},
        {"settings deeper than the path are not taken", R"({"x":{"settings":{"a":1}}})", false},
        {"a root that is not an object", R"([{"settings":{"a":1}}])", false},
        {"empty settings", R"({"settings":{}})", false},
        {"settings inside the cache", R"({"cache":{"ids":[],"settings":{"b":2,"a":[1]}},"version":1})", true},
        {"settings outside the cache are not taken", R"({"settings":{"a":1},"cache":{"ids":[]}})", true},
        {"a later cache without settings drops the first", R"({"cache":{"settings":{"a":1}},"cache":{}})",
         true},
        {"a cache that is an array", R"({"cache":[{"settings":{"a":1}}]})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::initializer_list<std::string_view> answer_path = {"settings"};
        const std::initializer_list<std::string_view> storage_path = {"cache", "settings"};
        const auto& path = c.storage_path ? storage_path : answer_path;
        const expected_reading expected = read_as_tree(c.text, path);
        const document_with_settings read = parse_with_settings(c.text, path, true);
        EXPECT_EQ(read.document, expected.document);
        ASSERT_EQ(read.settings.has_value(), expected.settings.has_value());
        if (read.settings) {
            EXPECT_EQ(read.settings->json_text(), *expected.settings);
        }
    }
}

// Names that hold a zero byte would reach the host cut short; they are left
// out of the settings (and only there) and named for the log, as the settings
// are kept: each name once, in the order of the names (not of their escaped
// texts, where "\u0000" would sort after "A").
TEST(parse_with_settings, LeavesOutSettingsWhoseNamesHoldAZeroByte) {
    const auto read = parse_with_settings(
        R"({"cache":{"settings":{"a\u0000b":1,"a":2,"\u0000":{"x":1},"k":{"z\u0000":3},"A\u0000":4,"a\u0000b":5}}})",
        {"cache", "settings"}, false);
    ASSERT_TRUE(read.settings.has_value());
    EXPECT_EQ(read.settings->json_text(), R"({"a":2,"k":{"z\u0000":3}})");
    const std::vector<std::string> dropped = {R"("\u0000")", R"("A\u0000")", R"("a\u0000b")"};
    EXPECT_EQ(read.dropped_names, dropped);
    EXPECT_EQ(read.settings->find("a"), "2");
}

TEST(parse_with_settings, FailsAsThePlainParseDoes) {
    struct failure_case {
        const char* name;
        std::string text;
    };
    const failure_case cases[] = {
        {"cut inside a member", R"({"settings":{"a":[1,)"},
        {"a bad token inside a member", R"({"settings":{"a":tru}})"},
        {"a bad token outside the settings", R"({"ids":[x],"settings":{}})"},
        {"trailing bytes", R"({"settings":{}} x)"},
        {"bytes that are not UTF-8 in a name", "{\"settings\":{\"\xff\":1}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string plain_error;
        try {
            parse_json_document(c.text);
        } catch (const json::exception& e) {
            plain_error = e.what();
        }
        ASSERT_FALSE(plain_error.empty());
        try {
            parse_with_settings(c.text, {"settings"}, true);
            ADD_FAILURE() << "accepted";
        } catch (const json::exception& e) {
            EXPECT_EQ(e.what(), plain_error);
        }
    }
}

// The depth counts the settings' members too: the same limit as the plain
// parse, inside and outside the captured value.
TEST(parse_with_settings, CountsDepthOverTheWholeDocument) {
    const auto nested = [](const char* head, std::size_t depth) {
        return std::string(head) + std::string(depth, '[') + std::string(depth, ']') + "}}";
    };
    const std::size_t limit = 10;
    // The root object and the settings object are two levels.
    EXPECT_NO_THROW(
        parse_with_settings(nested(R"({"settings":{"a":)", limit - 2), {"settings"}, true, limit));
    EXPECT_THROW(parse_with_settings(nested(R"({"settings":{"a":)", limit - 1), {"settings"}, true, limit),
                 json_content_error);
    EXPECT_THROW(parse_with_settings(nested(R"({"other":{"a":)", limit - 1), {"settings"}, true, limit),
                 json_content_error);
}

TEST(parse_with_settings, ReadsOnlyTheFirstValueUnlessTheWholeTextIsAsked) {
    const auto read =
        parse_with_settings(R"({"settings":{"a":1}} {"settings":{"b":2}})", {"settings"}, false);
    ASSERT_TRUE(read.settings.has_value());
    EXPECT_EQ(read.settings->json_text(), R"({"a":1})");
}

}  // namespace
}  // namespace splitrun
