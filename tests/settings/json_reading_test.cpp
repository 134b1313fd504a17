/*
 * Runs short JSON texts through three settings readers and compares the outcome with nlohmann's
 * json::parse or with depths written out by hand. The whole-document reader has to match in tree
 * and in error text, and the first-value reader has to stop after one value. The depth counter is
 * also fed unfinished text, where it still has to give a number.
 */
#include "settings/json_reading.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "settings/json_nesting.hpp"

namespace splitrun {
namespace {

using json = nlohmann::json;

// The readers build their trees from the parser's events themselves; what
// they build, and every error they throw, must be what the library's own
// parse gives for the same text.
TEST(parse_json_document, builds_the_tree_and_throws_the_errors_of_the_plain_parse) {
    const char* const texts[] = {
        R"({"b":[1,{"y":null,"x":[true,false]}],"a":"s","c":{}})",
        R"({"k":{"deep":[1,2]},"k":1})",          // a container replaced by a scalar
        R"({"k":1,"k":{"n":[{"m":2}]},"j":[]})",  // and the other way round
        R"([[],[[]],{},[{}],[null,-0,0.5,1e2,18446744073709551615,-9223372036854775808]])",
        R"("caf\u00e9 \ud83d\ude00 \u0000")",
        "  7  ",
        "null",
        "{\"a\":1,",
        "{\"a\":1} x",
        "[1,]",
        "{\"a\" 1}",
        "\"\xff\"",
        "[1e400]",
        "",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        std::optional<json> expected;
        std::string expected_error;
        try {
            expected = json::parse(text);
        } catch (const json::exception& e) {
            expected_error = e.what();
        }
        try {
            const json read = parse_json_document(text);
            ASSERT_TRUE(expected.has_value()) << "accepted what the library refuses";
            EXPECT_EQ(read, *expected);
            // The library's equality compares numbers by value, so 1 equals 1.0 there; the dumped
            // text tells an integer from a float.
            EXPECT_EQ(read.dump(), expected->dump());
        } catch (const json::exception& e) {
            // When the library accepted the text, expected_error is still empty, so a refusal by
            // the reader alone fails here too.
            EXPECT_EQ(e.what(), expected_error);
        }
    }
}

TEST(parse_first_json_value, reads_the_first_value_and_ignores_what_follows) {
    EXPECT_EQ(parse_first_json_value(R"({"a":[1]} {"b":2} trailing)"), json::parse(R"({"a":[1]})"));
    EXPECT_EQ(parse_first_json_value("\xEF\xBB\xBF[1]"), json::parse("[1]"));
    EXPECT_THROW(parse_first_json_value("[1"), json::parse_error);
}

std::string arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The depth is the largest number of brackets open at once: the third case opens {, [, { and [ for
// 4, and the later empty object adds nothing. An escaped quote must not be taken for the end of
// its string, or the brackets after it would count.
TEST(first_value_depth, counts_the_nesting_of_the_first_value_alone) {
    const struct {
        const char* what;
        std::string text;
        std::size_t depth;
    } cases[] = {
        {"a scalar", "17", 0},
        {"an empty text", "", 0},
        {"arrays and objects", R"( {"a":[{"b":[1]}],"c":{}} )", 4},
        {"brackets in strings", R"(["[[[{", "\"]]", "\\"])", 1},
        {"a string first, brackets after", "\"x\" " + arrays(300), 0},
        {"a second value is not looked at", "[] " + arrays(300), 1},
        {"a byte-order mark before the value", "\xEF\xBB\xBF" + arrays(300), 300},
        {"cut off inside", std::string(300, '['), 300},
        {"a closing bracket first", "]" + arrays(300), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(first_value_depth(c.text), c.depth);
    }
}

}  // namespace
}  // namespace splitrun
