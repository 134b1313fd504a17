#include "cloud/response.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace splitrun::cloud {
namespace {

const std::string tag = "[SPLITRUN] :: cirrox_service::process_response() - ";

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

struct answer_case {
    const char* name;
    std::optional<std::string> text;    // nullopt: the library gave no text
    std::optional<std::string> result;  // nullopt: error 1 expected
    std::string logged;                 // a line that must be logged, after the tag
};

std::vector<answer_case> answer_cases() {
    return {
        {"result of an object", R"({"jsonrpc":"2.0","id":2,"result":{"settings":{},"ids":["t1"]}})",
         R"({"ids":["t1"],"settings":{}})",
         R"(Response data: {"id":2,"jsonrpc":"2.0","result":{"ids":["t1"],"settings":{}}})"},
        {"spaces, line breaks and keys out of order",
         "{ \"result\" : {\n  \"b\" : [ 1, 2 ],\n\t\"a\" : { \"d\" : null, \"c\" : \"x\" }\n} }",
         R"({"a":{"c":"x","d":null},"b":[1,2]})",
         R"(Response data: {"result":{"a":{"c":"x","d":null},"b":[1,2]}})"},
        {"null result", R"({"result":null})", "null", R"(Response data: {"result":null})"},
        {"scalar result", R"({"result":1.5})", "1.5", R"(Response data: {"result":1.5})"},
        {"white space after the value", "{\"result\":true} \r\n\t ", "true",
         R"(Response data: {"result":true})"},
        {"white space before the value", " \n{\"result\":\"x\"}", "\"x\"",
         R"(Response data: {"result":"x"})"},
        {"text outside ASCII kept as is", "{\"result\":\"caf\xc3\xa9 \\u00e9\"}", "\"caf\xc3\xa9 \xc3\xa9\"",
         "Response data: {\"result\":\"caf\xc3\xa9 \xc3\xa9\"}"},
        {"other members ignored", R"({"error":{"code":-1},"result":[2,1]})", "[2,1]",
         R"(Response data: {"error":{"code":-1},"result":[2,1]})"},
        {"brackets inside strings do not nest", R"({"result":")" + nested_arrays(300) + R"("})",
         "\"" + nested_arrays(300) + "\"", ""},
        {"deepest accepted nesting", "{\"result\":" + nested_arrays(max_answer_depth - 1) + "}",
         nested_arrays(max_answer_depth - 1), ""},
        {"empty object", "{}", std::nullopt, "Result field missing from response"},
        {"array", R"([{"result":1}])", std::nullopt, "Result field missing from response"},
        {"string", R"("result")", std::nullopt, "Result field missing from response"},
        {"name differs in case", R"({"Result":1})", std::nullopt, "Result field missing from response"},
        {"not JSON", "not json", std::nullopt, ""},
        {"empty text", "", std::nullopt, ""},
        {"JSON followed by other text", R"({"result":1} x)", std::nullopt, ""},
        {"two JSON values", R"({"result":1}{})", std::nullopt, ""},
        {"truncated", R"({"result":)", std::nullopt, ""},
        {"not UTF-8", "{\"result\":\"\xff\"}", std::nullopt, ""},
        {"nested too deep", "{\"result\":" + nested_arrays(max_answer_depth) + "}", std::nullopt,
         "Response nested deeper than 256 levels"},
        {"nested far too deep", nested_arrays(100000), std::nullopt,
         "Response nested deeper than 256 levels"},
        {"no text", std::nullopt, std::nullopt, "Null response from server"},
    };
}

// Stands in for the library's response: owns the text and counts how often it
// is handed back. Handing back scribbles over the text and frees it, so a read
// after that point gives a wrong answer or a sanitizer report.
class library_response {
public:
    explicit library_response(const std::optional<std::string>& text) {
        if (!text) return;
        text_ = std::make_unique<char[]>(text->size() + 1);
        std::memcpy(text_.get(), text->c_str(), text->size() + 1);
        size_ = text->size();
    }
    const char* text() const { return text_.get(); }
    int releases() const { return releases_; }
    std::vector<std::string> log_at_release() const { return log_at_release_; }

    std::function<void()> release() {
        return [this] {
            ++releases_;
            log_at_release_ = testing::captured_log_lines();
            if (text_) std::memset(text_.get(), '}', size_);
            text_.reset();
        };
    }

private:
    std::unique_ptr<char[]> text_;
    std::size_t size_ = 0;
    int releases_ = 0;
    std::vector<std::string> log_at_release_;
};

TEST(process_response, gives_the_result_text_or_error_1) {
    for (const auto& c : answer_cases()) {
        SCOPED_TRACE(c.name);
        testing::scoped_log_capture capture;
        library_response response(c.text);
        const auto result = process_response(response.text(), response.release());
        EXPECT_EQ(response.releases(), 1);
        if (c.result) {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(*result, *c.result);
        } else {
            ASSERT_FALSE(result.has_value()) << *result;
            EXPECT_EQ(result.error(), 1);
            EXPECT_FALSE(testing::captured_log_lines().empty());
        }
        if (!c.logged.empty()) {
            EXPECT_TRUE(testing::log_contains(tag + c.logged)) << c.logged;
        }
    }
}

TEST(process_response, logs_the_parse_error_text) {
    testing::scoped_log_capture capture;
    library_response response(std::string(R"({"result":1} x)"));
    ASSERT_FALSE(process_response(response.text(), response.release()).has_value());
    EXPECT_TRUE(testing::log_contains(tag + "[json.exception.parse_error.101]"));
}

// The library gets its response back after the answer has been logged and
// before "result" is looked for.
TEST(process_response, hands_the_response_back_between_parse_and_extraction) {
    testing::scoped_log_capture capture;
    library_response response(std::string("{}"));
    const auto result = process_response(response.text(), response.release());
    ASSERT_FALSE(result.has_value());
    const std::vector<std::string> before = {tag + "Response data: {}"};
    EXPECT_EQ(response.log_at_release(), before);
    EXPECT_TRUE(testing::log_contains(tag + "Result field missing from response"));
}

TEST(process_response, decides_alike_when_tracing_is_off) {
    for (const auto& c : answer_cases()) {
        SCOPED_TRACE(c.name);
        testing::scoped_log_capture capture(0);
        library_response response(c.text);
        const auto result = process_response(response.text(), response.release());
        EXPECT_EQ(response.releases(), 1);
        EXPECT_EQ(result.has_value(), c.result.has_value());
        if (c.result && result) {
            EXPECT_EQ(*result, *c.result);
        }
        EXPECT_TRUE(testing::captured_log_lines().empty());
    }
}

}  // namespace
}  // namespace splitrun::cloud
