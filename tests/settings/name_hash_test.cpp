#include "settings/name_hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace splitrun {
namespace {

// Every byte of a name counts, at every length (each length takes its own
// path through the reads of the hash), and so does the length itself.
TEST(name_hash, every_byte_and_the_length_count) {
    const name_hash_key key{0x0123456789abcdef, 0x9e3779b97f4a7c15};
    for (std::size_t length = 0; length <= 70; ++length) {
        std::string name(length, 'x');
        for (std::size_t i = 0; i < length; ++i) name[i] = static_cast<char>('a' + i % 26);
        const std::uint64_t hash = name_hash(key, name);
        for (std::size_t i = 0; i < length; ++i) {
            std::string changed = name;
            changed[i] = static_cast<char>(changed[i] ^ 0x01);
            EXPECT_NE(name_hash(key, changed), hash) << "length " << length << ", byte " << i;
        }
        EXPECT_NE(name_hash(key, name + '\0'), hash) << "length " << length;
    }
}

TEST(name_hash, depends_on_both_halves_of_the_key) {
    const std::string names[] = {"", "a", "setting", "setting_0012345", std::string(40, 's')};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const name_hash_key key{1, 0x9e3779b97f4a7c15};  // k1 as a drawn key has it: odd, top bit set
        EXPECT_NE(name_hash(key, name), name_hash({2, key.k1}, name));
        EXPECT_NE(name_hash(key, name), name_hash({key.k0, key.k1 ^ 2}, name));
        EXPECT_EQ(name_hash(key, name), name_hash(key, name));
    }
}

// Two draws from the random source do not repeat, and the process's own key
// is one of them, not a constant.
TEST(name_hash, keys_are_drawn_at_random) {
    const name_hash_key first = draw_name_hash_key();
    const name_hash_key second = draw_name_hash_key();
    EXPECT_FALSE(first.k0 == second.k0 && first.k1 == second.k1);
    const name_hash_key& process = process_name_hash_key();
    EXPECT_FALSE(process.k0 == first.k0 && process.k1 == first.k1);
    EXPECT_FALSE(process.k0 == second.k0 && process.k1 == second.k1);
}

}  // namespace
}  // namespace splitrun
