#include "settings/name_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace splitrun {
namespace {

using group = name_table::group;

group group_of(const std::vector<std::uint8_t>& control) {
    group g{};
    std::memset(g.control, name_table::free_slot, sizeof g.control);
    std::copy(control.begin(), control.end(), g.control);
    return g;
}

// The SSE2 forms, which serve the builds we ship, and the portable ones
// give the same slots for every tag a name can have, whatever the group
// holds: free slots, tags at both ends of their range, repeats.
TEST(name_table, group_forms_agree_on_every_tag) {
    const std::vector<std::vector<std::uint8_t>> controls = {
        {},
        std::vector<std::uint8_t>(16, 0x00),
        std::vector<std::uint8_t>(16, 0x7f),
        {0x00, 0x7f, 0x80, 0x01, 0x7e, 0x80, 0x00, 0x55, 0x2a, 0x80, 0x7f, 0x10, 0x10, 0x80, 0x01, 0x00},
        {0x42},
        {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x33},
    };
    for (std::size_t c = 0; c < controls.size(); ++c) {
        SCOPED_TRACE(c);
        const group g = group_of(controls[c]);
        EXPECT_EQ(name_table::free_slots(g), name_table::free_slots_portable(g));
        for (unsigned tag = 0; tag < 0x80; ++tag)
            ASSERT_EQ(name_table::matches(g, static_cast<std::uint8_t>(tag)),
                      name_table::matches_portable(g, static_cast<std::uint8_t>(tag)))
                << "tag " << tag;
    }
    const group mixed = group_of(controls[3]);
    EXPECT_EQ(name_table::matches(mixed, 0x00), (1u << 0) | (1u << 6) | (1u << 15));
    EXPECT_EQ(name_table::free_slots(mixed), (1u << 2) | (1u << 5) | (1u << 9) | (1u << 13));
}

struct built_table {
    std::vector<std::string> names;
    name_table table;
    bool built = false;

    built_table(std::vector<std::string> made, const name_hash_key& key) : names(std::move(made)) {
        built = table.build(key, names.size(), [this](std::size_t i) { return std::string_view(names[i]); });
    }

    std::uint32_t find(std::string_view name) const {
        return table.find(name, [&](std::uint32_t position) { return names[position] == name; });
    }
};

// Every name placed is found at its position, names that are not there are
// not, however full its home group is: with 5000 names most groups are
// half full and some names are placed a group or more away.
TEST(name_table, finds_every_position_and_nothing_else) {
    const name_hash_key key{0x0123456789abcdef, 0x8fedcba987654321};
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("name_" + std::to_string(i));
    const built_table made(names, key);
    ASSERT_TRUE(made.built);
    for (std::uint32_t i = 0; i < names.size(); ++i) ASSERT_EQ(made.find(names[i]), i) << names[i];
    for (int i = 5000; i < 6000; ++i)
        ASSERT_EQ(made.find("name_" + std::to_string(i)), name_table::not_found);
    EXPECT_EQ(made.find(""), name_table::not_found);
    EXPECT_EQ(name_table().find("name_1", [](std::uint32_t) { return true; }), name_table::not_found);
}

// Names whose home groups all lie in one stretch of the table, for a key the
// chooser knows, make the build give the table up instead of piling the
// names ever further from home; the caller then searches sorted names.
TEST(name_table, gives_up_on_names_crafted_to_share_groups) {
    const name_hash_key key{0x0123456789abcdef, 0x8fedcba987654321};
    constexpr std::size_t count = 2000;  // a table of 4096 slots, 256 groups
    std::vector<std::string> crafted;
    for (std::size_t i = 0; crafted.size() < count; ++i) {
        std::string name = "setting_" + std::to_string(i);
        if ((name_hash(key, name) & 0xfff) < 16 * 16) crafted.push_back(std::move(name));  // 16 groups
    }
    EXPECT_FALSE(built_table(crafted, key).built);
    EXPECT_TRUE(built_table(crafted, {key.k0 ^ 1, key.k1}).built);  // another key spreads them again
}

}  // namespace
}  // namespace splitrun
