#include "cloud/response.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/system/clock.hpp"
#include "settings/answer_reader.hpp"
#include "support/log_capture.hpp"

namespace splitrun::cloud {
namespace {

using id_set = std::unordered_set<std::string>;

const std::string tag = "[SPLITRUN] :: cirrox_service::process_response() - ";
const std::string content_tag = "[SPLITRUN] :: settings_provider_impl::parse_server_response() - ";

// In place of a refusal: the JSON library's own parse error for the text.
constexpr const char* parse_error = "<parse error>";

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string with_settings(const std::string& settings, const std::string& ids = "[]") {
    return R"({"jsonrpc":"2.0","id":2,"result":{"settings":)" + settings + R"(,"ids":)" + ids + "}}";
}

// An array of `count` copies of `element`.
std::string repeated(const std::string& element, std::size_t count) {
    std::string text = "[";
    text.reserve(count * (element.size() + 1) + 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) text += ',';
        text += element;
    }
    return text + "]";
}

struct envelope_case {
    const char* name;
    std::optional<std::string> text;      // nullopt: the library gave no text
    std::optional<std::string> settings;  // their text when the answer is accepted
    id_set ids;
    // Logged before the response went back: this line under the step's tag,
    // or, when empty, the answer itself ("Response data: ...").
    std::string refusal;
    // Logged after it went back, tags included.
    std::vector<std::string> after;
};

std::vector<envelope_case> envelope_cases() {
    const std::string at_limit = nested_arrays(max_answer_depth - 3);  // envelope, result, settings
    return {
        {"settings and ids",
         with_settings(R"({"b":1,"a":"x"})", R"(["t1","t2"])"),
         R"({"a":"x","b":1})",
         {"t1", "t2"},
         "",
         {}},
        {"spaces, line breaks and keys out of order at every level",
         "{ \"result\" : {\n  \"ids\" : [ \"b\" , \"a\" ],\n\t\"settings\" : { \"k\" : { \"d\" : null, \"c\" "
         ": "
         "[ 1, { \"z\":1, \"y\":2 } ] }, \"j\" : 0 } } }",
         R"({"j":0,"k":{"c":[1,{"y":2,"z":1}],"d":null}})",
         {"a", "b"},
         "",
         {}},
        {"settings an array",
         with_settings(R"([1,{"b":1,"a":2},"x"])"),
         R"([1,{"a":2,"b":1},"x"])",
         {},
         "",
         {}},
        {"settings a single value", with_settings(R"("s")"), R"("s")", {}, "", {}},
        {"settings a number", with_settings("1.50"), "1.5", {}, "", {}},
        {"settings null", with_settings("null"), "null", {}, "", {}},
        {"settings empty", with_settings("{}"), "{}", {}, "", {}},
        {"an error member beside the result",
         R"({"error":{"code":-1,"message":"m"},"result":{"settings":{"a":1},"ids":[]}})",
         R"({"a":1})",
         {},
         "",
         {}},
        {"escapes in names and values",
         with_settings(R"({"q\"u":"a\nb","\u00e9":"\u20ac","tab\t":"\u0001\u001f\b\f\r","b\\s":"\/"})",
                       R"(["i\"d","\u00fc"])"),
         "{\"b\\\\s\":\"/"
         "\",\"q\\\"u\":\"a\\nb\",\"tab\\t\":\"\\u0001\\u001f\\b\\f\\r\",\"\xc3\xa9\":\"\xe2\x82\xac\"}",
         {"i\"d", "\xc3\xbc"},
         "",
         {}},
        {"escaped names in nested objects are ordered by what they stand for",
         with_settings(R"({"k":{"\u0001":1,"\n":2,"\\":3,"\"":4,"a":5}})"),
         R"({"k":{"\u0001":1,"\n":2,"\"":4,"\\":3,"a":5}})",
         {},
         "",
         {}},
        {"a repeated setting keeps its last value",
         with_settings(R"({"a":1,"b":3,"a":{"n":2}})"),
         R"({"a":{"n":2},"b":3})",
         {},
         "",
         {}},
        {"a repeated name inside a value keeps its last value",
         with_settings(R"({"k":{"x":1,"y":0,"x":[2]}})"),
         R"({"k":{"x":[2],"y":0}})",
         {},
         "",
         {}},
        {"a repeated result replaces the first",
         R"({"result":{"settings":{"a":1},"ids":["x"]},"result":{"settings":{"b":2},"ids":["y"]}})",
         R"({"b":2})",
         {"y"},
         "",
         {}},
        {"repeated settings and ids keep the last",
         R"({"result":{"settings":{"a":1},"ids":"bad","settings":{"b":2},"ids":["y","z"]}})",
         R"({"b":2})",
         {"y", "z"},
         "",
         {}},
        {"a repeated id counts once", with_settings("{}", R"(["a","a","b"])"), "{}", {"a", "b"}, "", {}},
        {"a setting whose name holds a zero byte is left out",
         with_settings(R"({"a\u0000b":1,"a":2})"),
         R"({"a":2})",
         {},
         "",
         {content_tag + R"(Setting "a\u0000b" left out: its name holds a zero byte)"}},
        {"a zero byte deeper down stays in the value",
         with_settings(R"({"k":{"a\u0000":1}})"),
         R"({"k":{"a\u0000":1}})",
         {},
         "",
         {}},
        {"white space around the value", " \n" + with_settings("{}") + " \r\n\t ", "{}", {}, "", {}},
        {"text outside ASCII kept as is",
         with_settings("{\"k\":\"caf\xc3\xa9 \\u00e9\"}"),
         "{\"k\":\"caf\xc3\xa9 \xc3\xa9\"}",
         {},
         "",
         {}},
        {"brackets inside strings do not nest",
         with_settings(R"({"k":")" + nested_arrays(300) + R"("})"),
         R"({"k":")" + nested_arrays(300) + R"("})",
         {},
         "",
         {}},
        {"deepest accepted nesting",
         with_settings(R"({"k":)" + at_limit + "}"),
         R"({"k":)" + at_limit + "}",
         {},
         "",
         {}},

        {"a null result",
         R"({"result":null})",
         std::nullopt,
         {},
         "",
         {content_tag + "Settings missing from response"}},
        {"a result that is a string",
         R"({"result":"x"})",
         std::nullopt,
         {},
         "",
         {content_tag + "Settings missing from response"}},
        {"a result that is an array",
         R"({"result":[{"settings":{},"ids":[]}]})",
         std::nullopt,
         {},
         "",
         {content_tag + "Settings missing from response"}},
        {"a later result that is not an object",
         R"({"result":{"settings":{},"ids":[]},"result":5})",
         std::nullopt,
         {},
         "",
         {content_tag + "Settings missing from response"}},
        {"no settings",
         R"({"result":{"ids":[],"x":{"settings":{}}}})",
         std::nullopt,
         {},
         "",
         {content_tag + "Settings missing from response"}},
        {"no ids",
         R"({"result":{"settings":{}}})",
         std::nullopt,
         {},
         "",
         {content_tag + "Ids missing from response"}},
        {"no settings and no ids",
         R"({"result":{}})",
         std::nullopt,
         {},
         "",
         {content_tag + "Settings missing from response"}},
        {"ids a string",
         with_settings("{}", R"("x")"),
         std::nullopt,
         {},
         "",
         {content_tag + "[json.exception.type_error.302] type must be array, but is string"}},
        {"ids null",
         with_settings("{}", "null"),
         std::nullopt,
         {},
         "",
         {content_tag + "[json.exception.type_error.302] type must be array, but is null"}},
        {"ids an object",
         with_settings("{}", R"({"a":"b"})"),
         std::nullopt,
         {},
         "",
         {content_tag + "[json.exception.type_error.302] type must be array, but is object"}},
        {"an id that is a number",
         with_settings("{}", R"(["a",1,true])"),
         std::nullopt,
         {},
         "",
         {content_tag + "[json.exception.type_error.302] type must be string, but is number"}},
        {"an id that is an array",
         with_settings("{}", R"(["a",["b"],1])"),
         std::nullopt,
         {},
         "",
         {content_tag + "[json.exception.type_error.302] type must be string, but is array"}},
        {"an id that is a boolean",
         with_settings("{}", R"([false])"),
         std::nullopt,
         {},
         "",
         {content_tag + "[json.exception.type_error.302] type must be string, but is boolean"}},
        {"a later ids of the wrong kind",
         R"({"result":{"ids":["ok"],"ids":"bad","settings":{}}})",
         std::nullopt,
         {},
         "",
         {content_tag + "[json.exception.type_error.302] type must be array, but is string"}},

        {"an error member instead of a result",
         R"({"error":{"code":-32000},"id":2})",
         std::nullopt,
         {},
         "",
         {tag + "Result field missing from response"}},
        {"empty object", "{}", std::nullopt, {}, "", {tag + "Result field missing from response"}},
        {"array",
         R"([{"result":{"settings":{},"ids":[]}}])",
         std::nullopt,
         {},
         "",
         {tag + "Result field missing from response"}},
        {"string", R"("result")", std::nullopt, {}, "", {tag + "Result field missing from response"}},
        {"name differs in case",
         R"({"Result":{"settings":{},"ids":[]}})",
         std::nullopt,
         {},
         "",
         {tag + "Result field missing from response"}},
        {"a result deeper down only",
         R"({"x":{"result":{"settings":{},"ids":[]}}})",
         std::nullopt,
         {},
         "",
         {tag + "Result field missing from response"}},

        {"not JSON", "not json", std::nullopt, {}, parse_error, {}},
        {"empty text", "", std::nullopt, {}, parse_error, {}},
        {"JSON followed by other text", with_settings("{}") + " x", std::nullopt, {}, parse_error, {}},
        {"two JSON values", with_settings("{}") + "{}", std::nullopt, {}, parse_error, {}},
        {"truncated", R"({"result":{"settings":{"a":)", std::nullopt, {}, parse_error, {}},
        {"not UTF-8", with_settings("{\"k\":\"\xff\"}"), std::nullopt, {}, parse_error, {}},
        {"a syntax error after ids of the wrong kind",
         R"({"result":{"ids":[1],"settings":{}},"x":tru})",
         std::nullopt,
         {},
         parse_error,
         {}},
        {"a syntax error after a missing result", R"({"x":1,"y":})", std::nullopt, {}, parse_error, {}},
        {"nested one level too deep",
         with_settings(R"({"k":)" + nested_arrays(max_answer_depth - 2) + "}"),
         std::nullopt,
         {},
         "Response nested deeper than 256 levels",
         {}},
        {"too deep where nothing is read",
         R"({"x":)" + nested_arrays(300) + "}",
         std::nullopt,
         {},
         "Response nested deeper than 256 levels",
         {}},
        {"too deep after ids of the wrong kind",
         R"({"result":{"ids":5,"settings":)" + nested_arrays(300) + "}}",
         std::nullopt,
         {},
         "Response nested deeper than 256 levels",
         {}},
        {"nested far too deep",
         nested_arrays(100000),
         std::nullopt,
         {},
         "Response nested deeper than 256 levels",
         {}},
        // The densest answers over each count, with the limits the library uses.
        {"more settings than the limit",
         with_settings(repeated("0", answer_count_limits.settings + 1)),
         std::nullopt,
         {},
         "Response holds more than 1000000 settings",
         {}},
        {"more ids than the limit, a repeated one counting each time",
         with_settings("{}", repeated(R"("a")", answer_count_limits.ids + 1)),
         std::nullopt,
         {},
         "Response holds more than 100000 test-case ids",
         {}},
        {"more values than the limit where nothing is read",
         R"({"x":)" + repeated("0", answer_count_limits.values) + R"(,"result":{"settings":{},"ids":[]}})",
         std::nullopt,
         {},
         "Response holds more than 4000000 JSON values",
         {}},
        {"larger than the limit",
         std::string(max_answer_bytes + 1, ' '),
         std::nullopt,
         {},
         "Response larger than 33554432 bytes",
         {}},
        {"no text", std::nullopt, std::nullopt, {}, "Null response from server", {}},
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

std::string logged_before_release(const envelope_case& c) {
    if (c.refusal == parse_error) {
        try {
            if (nlohmann::json::parse(*c.text).is_discarded()) return "discarded";
        } catch (const nlohmann::json::exception& e) {
            return tag + e.what();
        }
        return "the library parses this text";
    }
    if (!c.refusal.empty()) return tag + c.refusal;
    return tag + "Response data: " + nlohmann::json::parse(*c.text).dump();
}

TEST(process_response, reads_the_record_from_the_envelope_and_logs_as_the_tree_would) {
    for (const auto& c : envelope_cases()) {
        SCOPED_TRACE(c.name);
        testing::scoped_log_capture capture;
        library_response response(c.text);
        const std::int64_t before = now_ticks();
        const auto result = process_response(response.text(), response.release());
        EXPECT_EQ(response.releases(), 1);
        const std::vector<std::string> until_release = {logged_before_release(c)};
        EXPECT_EQ(response.log_at_release(), until_release);
        std::vector<std::string> all = until_release;
        all.insert(all.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(testing::captured_log_lines(), all);
        if (!c.settings) {
            ASSERT_FALSE(result.has_value()) << result->settings.json_text();
            EXPECT_EQ(result.error(), 1);
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->settings.json_text(), *c.settings);
        EXPECT_EQ(result->ids, c.ids);
        EXPECT_GE(result->last_update, before);
        EXPECT_LE(result->last_update, now_ticks());
    }
}

TEST(process_response, decides_alike_when_tracing_is_off) {
    for (const auto& c : envelope_cases()) {
        SCOPED_TRACE(c.name);
        testing::scoped_log_capture capture(0);
        library_response response(c.text);
        const auto result = process_response(response.text(), response.release());
        EXPECT_EQ(response.releases(), 1);
        ASSERT_EQ(result.has_value(), c.settings.has_value());
        if (result) {
            EXPECT_EQ(result->settings.json_text(), *c.settings);
            EXPECT_EQ(result->ids, c.ids);
        }
        EXPECT_TRUE(testing::captured_log_lines().empty());
    }
}

// The counts with small limits: what is at a limit is read, one more is
// refused, and the first of a count, the nesting and a syntax error met in
// the text is the one reported.
TEST(read_answer, counts_settings_ids_and_values_and_stops_at_the_first_beyond_its_limit) {
    using outcome = answer_reading::outcome;
    constexpr count_limits limits{3, 2, 14};
    constexpr std::size_t depth = 5;
    struct count_case {
        const char* name;
        std::string text;
        outcome result;
        std::string error;  // for a refusal
    };
    const auto answer = [](const std::string& settings, const std::string& ids = "[]") {
        return R"({"result":{"settings":)" + settings + R"(,"ids":)" + ids + "}}";
    };
    const count_case cases[] = {
        {"settings at their limit", answer(R"({"a":1,"b":2,"c":3})"), outcome::accepted, ""},
        {"one setting more", answer(R"({"a":1,"b":2,"c":3,"d":4})"), outcome::too_many,
         "more than 3 settings"},
        {"a repeated name counts each time", answer(R"({"a":1,"a":2,"a":3,"a":4})"), outcome::too_many,
         "more than 3 settings"},
        {"an array's elements are settings", answer("[1,[2],{},null]"), outcome::too_many,
         "more than 3 settings"},
        {"members of a setting are not settings", answer(R"({"a":[1,2,3,4,5]})"), outcome::accepted, ""},
        {"a single value is one setting", answer("7"), outcome::accepted, ""},
        {"ids at their limit", answer("{}", R"(["x","y"])"), outcome::accepted, ""},
        {"a repeated id counts each time", answer("{}", R"(["x","y","x"])"), outcome::too_many,
         "more than 2 test-case ids"},
        {"ids of the wrong kind count too", answer("{}", "[1,[],{}]"), outcome::too_many,
         "more than 2 test-case ids"},
        {"values count everywhere", R"({"x":[1,2,3,4,5,6,7,8,9,10],"result":{"settings":{},"ids":[]}})",
         outcome::too_many, "more than 14 JSON values"},
        {"a syntax error before a count", R"({"x":tru,"result":{"settings":[1,2,3,4],"ids":[]}})",
         outcome::not_json, ""},
        {"a count before a syntax error", R"({"result":{"settings":[1,2,3,4],"ids":[]},"x":tru})",
         outcome::too_many, "more than 3 settings"},
        {"nesting before a count", R"({"x":[[[[[1]]]]],"result":{"settings":[1,2,3,4],"ids":[]}})",
         outcome::too_deep, ""},
        {"a count before nesting", R"({"result":{"settings":[1,2,3,4],"ids":[]},"x":[[[[[1]]]]]})",
         outcome::too_many, "more than 3 settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const answer_reading read = read_answer(c.text, depth, limits, 0);
        EXPECT_EQ(read.result, c.result);
        if (c.result == outcome::too_many) {
            EXPECT_EQ(read.error, c.error);
        }
        EXPECT_EQ(read.record.has_value(), c.result == outcome::accepted);
    }
}

}  // namespace
}  // namespace splitrun::cloud
