// The hex form of the build's AES key and the buffer that holds key material.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "events/hex_key.hpp"
#include "events/secret_bytes.hpp"
#include "support/secret_memory_check.hpp"

namespace {

using splitrun::decode_hex;
using splitrun::secret_bytes;
namespace secret_memory = splitrun::testing::secret_memory;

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

// However a buffer of key material ends, its memory goes back wiped, and
// a key cut short keeps nothing past its end meanwhile.
TEST(secret_bytes, key_material_is_wiped_before_its_memory_goes_back) {
    const auto key = [](std::size_t size) {
        secret_bytes bytes(size);
        std::memset(bytes.data(), 0xA5, size);
        return bytes;
    };
    struct ending {
        const char* what;
        std::function<void()> end;
        std::size_t blocks;
    };
    const ending endings[] = {
        {"destroyed", [&] { const secret_bytes bytes = key(32); }, 1},
        {"cleared",
         [&] {
             secret_bytes bytes = key(32);
             bytes.clear();
             EXPECT_FALSE(bytes.allocated());
         },
         1},
        {"assigned over",
         [&] {
             secret_bytes bytes = key(32);
             bytes = key(16);
         },
         2},
        {"moved on",
         [&] {
             secret_bytes bytes = key(32);
             const secret_bytes moved = std::move(bytes);
         },
         1},
        {"cut short",
         [&] {
             secret_bytes bytes = key(32);
             bytes.truncate(4);
             for (std::size_t i = 4; i <= 32; ++i) EXPECT_EQ(bytes.data()[i], 0) << "at " << i;
         },
         1},
    };
    for (const auto& e : endings) {
        SCOPED_TRACE(e.what);
        const secret_memory::census before = secret_memory::taken();
        e.end();
        const secret_memory::census after = secret_memory::taken();
        EXPECT_EQ(after.given_back - before.given_back, e.blocks);
        EXPECT_EQ(after.unwiped, before.unwiped);
        EXPECT_EQ(after.held, before.held);
    }
}

}  // namespace
