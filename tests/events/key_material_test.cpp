// The hex form of the build's AES key and the buffer that holds key material.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "events/hex_key.hpp"
#include "events/secret_bytes.hpp"

namespace {

using splitrun::decode_hex;
using splitrun::secret_bytes;

TEST(hex_key, decodes_either_case_high_nibble_first) {
    std::array<std::uint8_t, 4> bytes{};
    ASSERT_TRUE(decode_hex("0aF17c9E", bytes));
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0x0a, 0xf1, 0x7c, 0x9e}));
}

TEST(hex_key, refuses_other_text) {
    struct bad_case {
        const char* what;
        const char* hex;
    };
    const bad_case cases[] = {
        {"one digit short", "0aF17c9"}, {"one digit long", "0aF17c9E0"},
        {"not a digit", "0aG17c9E"},    {"space", "0a 17c9E"},
        {"sign", "-aF17c9E"},           {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<std::uint8_t, 4> bytes{};
        EXPECT_FALSE(decode_hex(c.hex, bytes));
    }
}

TEST(secret_bytes, starts_zeroed_and_stays_a_terminated_text_when_cut) {
    secret_bytes bytes(8);
    ASSERT_TRUE(bytes.allocated());
    EXPECT_EQ(bytes.view(), std::string(8, '\0'));
    for (std::uint8_t i = 0; i < 8; ++i) bytes.data()[i] = static_cast<std::uint8_t>('a' + i);
    EXPECT_STREQ(bytes.c_str(), "abcdefgh");
    bytes.truncate(3);
    EXPECT_EQ(bytes.view(), "abc");
    EXPECT_STREQ(bytes.c_str(), "abc");
    bytes.truncate(5);  // never grows
    EXPECT_EQ(bytes.view(), "abc");
}

TEST(secret_bytes, moving_hands_the_buffer_over) {
    secret_bytes source(2);
    source.data()[0] = 'k';
    secret_bytes target = std::move(source);
    EXPECT_FALSE(source.allocated());
    EXPECT_STREQ(source.c_str(), "");
    EXPECT_EQ(target.view(), std::string_view("k\0", 2));
    secret_bytes other(1);
    other = std::move(target);
    EXPECT_EQ(other.size(), 2u);
    other.clear();
    EXPECT_FALSE(other.allocated());
    EXPECT_EQ(other.size(), 0u);
}

TEST(secret_bytes, an_empty_key_is_still_a_text) {
    secret_bytes empty(0);
    EXPECT_TRUE(empty.allocated());
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_STREQ(empty.c_str(), "");
}

}  // namespace
