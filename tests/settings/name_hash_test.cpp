#include "settings/name_hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace splitrun {
namespace {

// The published test vectors of the reference implementation (key 00..0f,
// messages 00, 00 01, ...): the round structure, the key schedule and the
// length byte are all in them. The short form used for names shares all of
// that and differs only in its round counts.
TEST(name_hash, SiphashGivesThePublishedVectors) {
    name_hash_key key;
    key.k0 = 0x0706050403020100;
    key.k1 = 0x0f0e0d0c0b0a0908;
    std::string message;
    for (int i = 0; i < 15; ++i) message += static_cast<char>(i);
    const auto siphash_2_4 = [&](const std::string& data) { return siphash<2, 4>(key, data); };
    EXPECT_EQ(siphash_2_4(""), 0x726fdb47dd0e0e31u);
    EXPECT_EQ(siphash_2_4(message), 0xa129ca6149be45e5u);
    EXPECT_EQ(siphash_2_4(message.substr(0, 8)), 0x93f5f5799a932462u);
}

TEST(name_hash, DependsOnTheKey) {
    const name_hash_key a{1, 2};
    const name_hash_key b{1, 3};
    EXPECT_NE(name_hash(a, "setting"), name_hash(b, "setting"));
    EXPECT_EQ(name_hash(a, "setting"), name_hash(a, "setting"));
    EXPECT_NE(name_hash(a, "setting"), name_hash(a, "settinh"));
}

// Two draws from the random source do not repeat, and the process's own key
// is one of them, not a constant.
TEST(name_hash, KeysAreDrawnAtRandom) {
    const name_hash_key first = draw_name_hash_key();
    const name_hash_key second = draw_name_hash_key();
    EXPECT_FALSE(first.k0 == second.k0 && first.k1 == second.k1);
    const name_hash_key& process = process_name_hash_key();
    EXPECT_FALSE(process.k0 == 0 && process.k1 == 0);
    EXPECT_FALSE(process.k0 == first.k0 && process.k1 == first.k1);
}

}  // namespace
}  // namespace splitrun
