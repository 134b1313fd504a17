// The depth limit of the JSON the host tools read, and the parse it guards.
#include "bounded_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace tools = splitrun::tools;

std::string arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(bounded_json, refuses_a_document_one_level_beyond_the_limit_before_parsing_it) {
    const std::string deepest = R"({"a":)" + arrays(tools::max_json_depth - 1) + "}";
    EXPECT_EQ(tools::parse_bounded_json(deepest).at("a").size(), 1u);
    const std::string too_deep = R"({"a":)" + arrays(tools::max_json_depth) + "}";
    for (const bool whole_text : {true, false}) {
        SCOPED_TRACE(whole_text ? "whole text" : "first value");
        EXPECT_THROW(
            {
                try {
                    tools::parse_bounded_json(too_deep, whole_text);
                } catch (const tools::json_too_deep& error) {
                    EXPECT_STREQ(error.what(), "arrays and objects nest deeper than 256 levels");
                    throw;
                }
            },
            tools::json_too_deep);
        // A hundred thousand levels cost no more than the count.
        EXPECT_THROW(tools::parse_bounded_json(arrays(100000), whole_text), tools::json_too_deep);
    }
}

TEST(bounded_json, parses_the_whole_text_or_its_first_value_as_the_json_library_does) {
    EXPECT_EQ(tools::parse_bounded_json("[1] [2]", false), nlohmann::json::parse("[1]"));
    EXPECT_THROW(tools::parse_bounded_json("[1] [2]", true), nlohmann::json::parse_error);
    EXPECT_THROW(tools::parse_bounded_json("[1,", false), nlohmann::json::parse_error);
    EXPECT_EQ(tools::parse_bounded_json("\xEF\xBB\xBF{\"a\":1}"), nlohmann::json::parse(R"({"a":1})"));
}

}  // namespace
