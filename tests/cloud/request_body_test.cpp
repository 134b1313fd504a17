#include "cloud/request_body.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "support/log_capture.hpp"
#include "support/rpc_texts.hpp"

namespace splitrun::cloud {
namespace {

using field_map = std::unordered_map<std::string, std::string>;

constexpr const char* tag = "[SPLITRUN] :: cirrox_service::build_request_body() - ";

struct body_case {
    const char* name;
    const char* app_id;
    const char* app_version;
    field_map fields;
    std::string body;
};

TEST(build_request_body, writes_the_exact_bytes) {
    const std::vector<body_case> cases = {
        {"documented example",
         "A1",
         "2.0.5",
         {{"anon_id", "u7"}},
         testing::settings_request(R"({"anon_id":"u7","app_id":"A1","app_version":"2.0.5"})")},
        {"no fields",
         "A1",
         "2.0.5",
         {},
         testing::settings_request(R"({"app_id":"A1","app_version":"2.0.5"})")},
        {"field replaces app_id",
         "A1",
         "2.0.5",
         {{"app_id", "B2"}},
         testing::settings_request(R"({"app_id":"B2","app_version":"2.0.5"})")},
        {"field replaces app_version",
         "A1",
         "2.0.5",
         {{"app_version", "9"}, {"anon_id", "u7"}},
         testing::settings_request(R"({"anon_id":"u7","app_id":"A1","app_version":"9"})")},
        {"keys in byte order",
         "A1",
         "1",
         {{"zz", "1"}, {"a", "2"}, {"B", "3"}},
         testing::settings_request(R"({"B":"3","a":"2","app_id":"A1","app_version":"1","zz":"1"})")},
        {"text outside ASCII as is",
         "caf\xc3\xa9",
         "1",
         {{"city", "Z\xc3\xbcrich \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"}},
         testing::settings_request(
             "{\"app_id\":\"caf\xc3\xa9\",\"app_version\":\"1\",\"city\":\"Z\xc3\xbcrich "
             "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\"}")},
        {"only the required escapes",
         "A1",
         "1",
         {{"s", std::string("q\"b\\n\n\t\r\b\f\x01\x1f/\x7f<", 15)}},
         testing::settings_request(R"({"app_id":"A1","app_version":"1","s":"q\"b\\n\n\t\r\b\f\u0001\u001f/)"
                                   "\x7f"
                                   R"(<"})")},
        {"embedded NUL",
         "A1",
         "1",
         {{"s", std::string("a\0b", 3)}},
         testing::settings_request(R"({"app_id":"A1","app_version":"1","s":"a\u0000b"})")},
        {"empty strings",
         "",
         "",
         {{"", ""}},
         testing::settings_request(R"({"":"","app_id":"","app_version":""})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::scoped_log_capture capture;
        const auto body = build_request_body(c.app_id, c.app_version, c.fields);
        ASSERT_TRUE(body.has_value()) << body.error();
        EXPECT_EQ(*body, c.body);
        EXPECT_TRUE(testing::captured_log_lines().empty());
    }
}

TEST(build_request_body, refuses_text_that_is_not_utf8) {
    const std::vector<body_case> cases = {
        {"stray byte in a value", "A1", "1", {{"anon_id", "u\xff"}}, ""},
        {"truncated sequence in a field name", "A1", "1", {{"n\xc3", "v"}}, ""},
        {"bad continuation in app_id", "\xc3\x28", "1", {}, ""},
        {"overlong form in app_version", "A1", "\xc0\xaf", {}, ""},
        {"encoded surrogate", "A1", "1", {{"s", "\xed\xa0\x80"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::scoped_log_capture capture;
        const auto body = build_request_body(c.app_id, c.app_version, c.fields);
        ASSERT_FALSE(body.has_value());
        EXPECT_EQ(body.error(), 1);
        const auto lines = testing::captured_log_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(std::string(tag) + "JSON error 316: [json.exception.type_error.316] ", 0),
                  0u)
            << lines[0];
        EXPECT_NE(lines[0].find("UTF-8"), std::string::npos) << lines[0];
    }
}

TEST(build_request_body, refuses_a_missing_id_or_version) {
    testing::scoped_log_capture capture;
    const auto no_id = build_request_body(nullptr, "1", {});
    const auto no_version = build_request_body("A1", nullptr, {});
    ASSERT_FALSE(no_id.has_value());
    ASSERT_FALSE(no_version.has_value());
    EXPECT_EQ(no_id.error(), 1);
    EXPECT_EQ(no_version.error(), 1);
    EXPECT_EQ(testing::captured_log_lines().size(), 2u);
}

}  // namespace
}  // namespace splitrun::cloud
