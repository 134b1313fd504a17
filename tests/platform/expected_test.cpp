#include "platform/system/expected.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace {

template <class Access>
void expect_bad_access(Access access) {
    try {
        access();
        ADD_FAILURE() << "no exception";
    } catch (const stdext::bad_expected_access& e) {
        EXPECT_STREQ(e.what(), "bad expected access");
    } catch (...) {
        ADD_FAILURE() << "another exception";
    }
}

TEST(expected, reading_the_value_of_an_error_throws) {
    stdext::expected<std::string> error = stdext::unexpected(7);
    const stdext::expected<std::string> const_error = stdext::unexpected(7);
    ASSERT_FALSE(error.has_value());
    EXPECT_FALSE(static_cast<bool>(error));
    EXPECT_EQ(error.error(), 7);

    expect_bad_access([&] { (void)error.value(); });
    expect_bad_access([&] { (void)const_error.value(); });
    expect_bad_access([&] { (void)std::move(error).value(); });
    expect_bad_access([&] { (void)*error; });
    expect_bad_access([&] { (void)error->size(); });
    expect_bad_access([&] { (void)const_error->size(); });

    // Callers that catch the standard base see the same text.
    try {
        (void)error.value();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "bad expected access");
    }
}

TEST(expected, reading_the_error_of_a_value_throws) {
    const stdext::expected<std::string> value = "abc";
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, "abc");
    EXPECT_EQ(value->size(), 3u);
    expect_bad_access([&] { (void)value.error(); });
}

// With equal value and error types only the way of construction tells the
// two apart; with a JSON value the error code must not become a JSON number.
TEST(expected, an_error_never_becomes_a_value) {
    const stdext::expected<std::int32_t> value = 5;
    const stdext::expected<std::int32_t> error = stdext::unexpected(5);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, 5);
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error(), 5);

    const stdext::expected<nlohmann::json> json_error = stdext::unexpected(1);
    ASSERT_FALSE(json_error.has_value());
    EXPECT_EQ(json_error.error(), 1);
    const stdext::expected<nlohmann::json> json_value = nlohmann::json(1);
    ASSERT_TRUE(json_value.has_value());
    EXPECT_EQ(*json_value, nlohmann::json(1));
}

TEST(expected, moves_a_move_only_value_out) {
    stdext::expected<std::unique_ptr<int>> holder = std::make_unique<int>(3);
    std::unique_ptr<int> taken = std::move(holder).value();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 3);
}

TEST(expected, value_or_falls_back_only_on_error) {
    const stdext::expected<std::string> value = "v";
    const stdext::expected<std::string> error = stdext::unexpected(2);
    EXPECT_EQ(value.value_or("fallback"), "v");
    EXPECT_EQ(error.value_or("fallback"), "fallback");
}

}  // namespace
