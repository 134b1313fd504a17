#include "settings/stored_settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "settings/name_hash.hpp"
#include "settings/name_table.hpp"
#include "settings/settings_values.hpp"

namespace splitrun {
namespace {

using json = nlohmann::json;

// A value's text as the settings hold it: the one member of an array.
std::string text_of(const json& value) {
    return std::string(settings_values(json::array({value})).text(0));
}

struct value_text_case {
    const char* name;
    json value;
    std::string text;
};

TEST(settings_values, value_texts_are_compact_json) {
    const value_text_case cases[] = {
        {"string keeps its quotes", "red", "\"red\""},
        {"number as digits", 3, "3"},
        {"negative and fraction", json::parse("[-1,2.5]"), "[-1,2.5]"},
        {"object without spaces", json::parse(R"({ "b" : [ 1 , 2 ] , "a" : true })"),
         R"({"a":true,"b":[1,2]})"},
        {"line break escaped", "a\nb", "\"a\\nb\""},
        {"quote and backslash escaped", "q\"\\", R"("q\"\\")"},
        {"non-ASCII as UTF-8 bytes", "gr\xC3\xBC\xC3\x9F", "\"gr\xC3\xBC\xC3\x9F\""},
        {"NUL escaped", std::string("a\0b", 3), R"("a\u0000b")"},
        {"true", true, "true"},
        {"null", nullptr, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(c.value), c.text);
    }
    EXPECT_EQ(text_of("red").size(), 5u);
}

TEST(settings_values, finds_whole_names_byte_for_byte_in_objects_only) {
    const json settings = json::parse(R"({"color":"red","size":3,"flags":{"a":true},"":0})");
    struct lookup_case {
        const char* name;
        const json* settings;
        std::string key;
        const char* text;  // null: not found
    };
    const json array = json::parse("[1,2]");
    const json number = 7;
    const json null_value = nullptr;
    const lookup_case cases[] = {
        {"string", &settings, "color", "\"red\""},       {"number", &settings, "size", "3"},
        {"object", &settings, "flags", R"({"a":true})"}, {"empty name", &settings, "", "0"},
        {"other case", &settings, "Color", nullptr},     {"prefix", &settings, "colo", nullptr},
        {"longer", &settings, "colors", nullptr},        {"array position", &array, "0", nullptr},
        {"single value", &number, "", nullptr},          {"null", &null_value, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const settings_values values(*c.settings);
        const auto found = values.find(c.key);
        if (c.text == nullptr) {
            EXPECT_FALSE(found.has_value());
        } else {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(*found, c.text);
            EXPECT_EQ(found->data()[found->size()], '\0');  // handed to hosts as a C string
        }
    }
}

// Enough names that many share a first slot of the table and are found only
// further along; names that differ by their last byte or their length, and
// absent names whose probe must stop at a free slot.
TEST(settings_values, finds_every_name_of_a_large_object_and_nothing_else) {
    json settings = json::object();
    for (int i = 0; i < 5000; ++i) settings["s" + std::to_string(i)] = i;
    const settings_values values(settings);
    ASSERT_EQ(values.size(), 5000u);
    for (int i = 0; i < 5000; ++i) {
        const auto found = values.find("s" + std::to_string(i));
        ASSERT_TRUE(found.has_value()) << i;
        EXPECT_EQ(*found, std::to_string(i));
    }
    for (const char* absent : {"s", "s5000", "s-1", "S1", "s01", "s49999", ""})
        EXPECT_FALSE(values.find(absent).has_value()) << absent;
    EXPECT_FALSE(settings_values(json::object()).find("").has_value());
}

// Names of 8 to 16 bytes are hashed and compared as two words, inline;
// others take the general path. At every length, each name is found, and
// a name that differs from one of them in any one byte, or is one byte
// shorter or longer, is not.
TEST(settings_values, finds_names_of_every_length_by_every_byte) {
    const name_hash_key key{0x0123456789abcdef, 0x8fedcba987654321};
    std::vector<std::string> names;
    for (std::size_t length = 1; length <= 40; ++length) {
        std::string name;
        for (std::size_t i = 0; i < length; ++i) name += static_cast<char>('a' + (i * 7 + length) % 26);
        names.push_back(name);
    }
    settings_values::builder made(settings_values::shape::object, 0, key);
    for (std::size_t i = 0; i < names.size(); ++i) {
        made.begin_member() += std::to_string(i);
        made.end_member(names[i]);
    }
    const settings_values values = std::move(made).finish();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        SCOPED_TRACE(name);
        const auto found = values.find(name);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, std::to_string(i));
        for (std::size_t at = 0; at < name.size(); ++at) {
            std::string changed = name;
            changed[at] = static_cast<char>(changed[at] ^ 0x20);
            EXPECT_FALSE(values.find(changed).has_value()) << "byte " << at;
        }
        // No stored name is a prefix of another: each length has its own
        // pattern of letters.
        EXPECT_FALSE(values.find(name.substr(0, name.size() - 1)).has_value());
        EXPECT_FALSE(values.find(name + name.back()).has_value());
    }
}

// A name that shares a group and a control byte with a stored one reaches
// the byte comparison itself, which must then tell them apart wherever they
// differ: in the first or the last word of an 8 to 16 byte name, in a
// name of another length, or by the length alone. With one name stored,
// every name shares its group; the names are searched for one with the same
// control byte.
TEST(settings_values, tells_apart_names_that_share_their_control_byte) {
    const name_hash_key key{0x0123456789abcdef, 0x8fedcba987654321};
    const auto tag = [&](const std::string& name) { return name_table::tag_of(name_hash(key, name)); };
    for (const std::size_t length :
         {std::size_t{5}, std::size_t{8}, std::size_t{12}, std::size_t{16}, std::size_t{23}}) {
        const std::string stored(length, 'n');
        settings_values::builder made(settings_values::shape::object, 0, key);
        made.begin_member() += "1";
        made.end_member(stored);
        const settings_values values = std::move(made).finish();
        ASSERT_TRUE(values.find(stored).has_value());
        // Two neighbouring bytes changed, the second within the same word
        // as the first: enough names that some share the control byte.
        for (const std::size_t at : {std::size_t{0}, length / 2, length - 2}) {
            SCOPED_TRACE("length " + std::to_string(length) + ", bytes from " + std::to_string(at));
            int alike = 0;
            for (int pair = 1; pair < 65536 && alike < 8; ++pair) {
                std::string other = stored;
                other[at] = static_cast<char>(pair & 0xff);
                other[at + 1] = static_cast<char>(pair >> 8);
                if (other == stored || tag(other) != tag(stored)) continue;
                ++alike;
                EXPECT_FALSE(values.find(other).has_value()) << "bytes " << pair;
            }
            EXPECT_EQ(alike, 8) << "too few names with the same control byte to try";
        }
    }
    // A name that the stored one begins with, sharing its control byte.
    for (const std::size_t length : {std::size_t{5}, std::size_t{12}, std::size_t{20}}) {
        SCOPED_TRACE("prefix of length " + std::to_string(length));
        const std::string prefix(length, 'p');
        int alike = 0;
        for (int pair = 0; pair < 65536 && alike < 8; ++pair) {
            const std::string stored =
                prefix + static_cast<char>('a' + pair % 26) + static_cast<char>(pair / 26);
            if (stored.back() == '\0' || tag(stored) != tag(prefix)) continue;
            ++alike;
            settings_values::builder made(settings_values::shape::object, 0, key);
            made.begin_member() += "1";
            made.end_member(stored);
            const settings_values values = std::move(made).finish();
            ASSERT_TRUE(values.find(stored).has_value());
            EXPECT_FALSE(values.find(prefix).has_value()) << "stored " << stored;
        }
        EXPECT_EQ(alike, 8) << "too few names with the same control byte to try";
    }
}

// Names chosen to fall into one window of the table, for a key the chooser
// knows, must not make building and looking up quadratic: they cost a small
// multiple of as many plain names. The names are made here from the hash
// itself, so they stay crafted whatever the hash becomes.
TEST(settings_values, names_crafted_to_collide_cost_little_more_than_plain_ones) {
    const name_hash_key key{0x0123456789abcdef, 0x0fedcba987654321};
    constexpr std::size_t count = 20000;
    // The low 16 bits in the first 1/64 of their range: for any table of up to
    // 65536 slots (this count takes 65536), every name's first slot lies in
    // one window of 1024 slots.
    constexpr std::size_t table_bits = 0xffff;
    constexpr std::size_t window = 1024;
    static_assert(2 * count <= table_bits + 1);
    std::vector<std::string> crafted;
    std::vector<std::string> absent;  // crafted alike, never added
    for (std::size_t i = 0; crafted.size() < count || absent.size() < 100; ++i) {
        std::string name = "setting_" + std::to_string(i);
        if ((name_hash(key, name) & table_bits) >= window) continue;
        (crafted.size() < count ? crafted : absent).push_back(std::move(name));
    }
    std::vector<std::string> plain;
    for (std::size_t i = 0; i < count; ++i) plain.push_back("setting_" + std::to_string(i));

    const auto seconds_to_read = [&](const std::vector<std::string>& names) {
        const auto start = std::chrono::steady_clock::now();
        settings_values::builder made(settings_values::shape::object, 0, key);
        for (const auto& name : names) {
            made.begin_member() += "1";
            made.end_member(name);
        }
        const settings_values values = std::move(made).finish();
        std::size_t found = 0;
        for (const auto& name : names) found += values.find(name).has_value() ? 1 : 0;
        for (const auto& name : absent) found += values.find(name).has_value() ? 1 : 0;
        EXPECT_EQ(found, names.size());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double crafted_seconds = 1e9;
    double plain_seconds = 1e9;
    for (int round = 0; round < 3; ++round) {
        crafted_seconds = std::min(crafted_seconds, seconds_to_read(crafted));
        plain_seconds = std::min(plain_seconds, seconds_to_read(plain));
    }
    std::printf("crafted names: %.4f s to build and look up, plain names %.4f s\n", crafted_seconds,
                plain_seconds);
    EXPECT_LE(crafted_seconds, 10 * plain_seconds)
        << "crafted " << crafted_seconds << " s, plain " << plain_seconds << " s";
}

// The settings written back are the bytes the JSON library writes for the
// tree they came from, escapes and all: the storage file must not change.
TEST(settings_values, write_the_bytes_of_the_tree_they_came_from) {
    const char* const documents[] = {
        R"({"b":1,"a":[true,null,"x"],"c":{"z":{},"y":[]}})",
        R"({"q\"uote":1,"back\\slash":2,"line\nbreak":3,"tab\t":4,"in":{"nul\u0000":5},"\u007f":6})",
        R"({"gr\u00fc\u00df":"\u00e9","\u20ac":"\ud83d\ude00","":""})",
        R"([1,-2.5,1e2,"\u0001",{"k":[[]]}])",
        R"(0.1)",
        R"("text")",
        R"(null)",
        R"({})",
        R"([])",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        const json tree = json::parse(document);
        const settings_values values(tree);
        EXPECT_EQ(values.json_text(), tree.dump());
        EXPECT_EQ(values.json_size(), tree.dump().size());
    }
}

// Long texts are laid out differently in the buffer (moved to a cache-line
// boundary, behind zero bytes); short and long ones in turn, after an empty
// name and in an array, must still read back exactly.
TEST(settings_values, long_and_short_texts_in_turn_read_back_exactly) {
    json tree = json::object();
    tree[""] = "x";  // sorts first, before a long text
    for (int i = 0; i < 40; ++i)
        tree["k" + std::to_string(i)] =
            std::string(i % 3 == 0 ? 5000 + i : 1 + i, static_cast<char>('a' + i % 26));
    const settings_values values(tree);
    EXPECT_EQ(values.json_text(), tree.dump());
    for (const auto& [name, value] : tree.items()) {
        const auto found = values.find(name);
        ASSERT_TRUE(found.has_value()) << name;
        EXPECT_EQ(*found, value.dump()) << name;
        EXPECT_EQ(found->data()[found->size()], '\0');
    }

    json array = json::array();
    for (const auto& [name, value] : tree.items()) array.push_back(value);
    const settings_values elements(array);
    EXPECT_EQ(elements.json_text(), array.dump());
    ASSERT_EQ(elements.size(), array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        EXPECT_EQ(elements.name(i), std::to_string(i));
        EXPECT_EQ(elements.name(i).data()[elements.name(i).size()], '\0');
        EXPECT_EQ(elements.text(i), array[i].dump());
    }
}

TEST(settings_values, copies_share_their_members_and_compare_by_content) {
    const settings_values a(json::parse(R"({"x":1,"y":"two"})"));
    const settings_values copy = a;
    EXPECT_EQ(copy.text(1).data(), a.text(1).data());  // the same buffer
    EXPECT_EQ(settings_values(json::parse(R"({"y":"two","x":1})")), a);
    EXPECT_FALSE(settings_values(json::parse(R"({"x":1,"y":"2"})")) == a);
    EXPECT_FALSE(settings_values(json::parse(R"([1,"two"])")) == a);
    EXPECT_FALSE(settings_values(json::parse("1")) == settings_values(json::parse("[1]")));
    EXPECT_EQ(settings_values(), settings_values(nullptr));
}

TEST(settings_values, names_follow_the_kind_of_the_settings) {
    using visit_list = std::vector<std::pair<std::string, std::string>>;
    struct visit_case {
        const char* name;
        json settings;
        visit_list visits;
    };
    const visit_case cases[] = {
        {"object in ascending byte order",
         json::parse(R"({"b":1,"B":2,"a":3})"),
         {{"B", "2"}, {"a", "3"}, {"b", "1"}}},
        {"object values as value text",
         json::parse(R"({"color":"red","flags":{"a":true}})"),
         {{"color", "\"red\""}, {"flags", R"({"a":true})"}}},
        {"array positions", json::parse(R"(["x",{"k":null}])"), {{"0", "\"x\""}, {"1", R"({"k":null})"}}},
        {"positions without leading zeros",
         json::parse("[0,1,2,3,4,5,6,7,8,9,10]"),
         {{"0", "0"},
          {"1", "1"},
          {"2", "2"},
          {"3", "3"},
          {"4", "4"},
          {"5", "5"},
          {"6", "6"},
          {"7", "7"},
          {"8", "8"},
          {"9", "9"},
          {"10", "10"}}},
        {"number", 7, {{"", "7"}}},
        {"string", "s", {{"", "\"s\""}}},
        {"false", false, {{"", "false"}}},
        {"null", nullptr, {}},
        {"empty object", json::object(), {}},
        {"empty array", json::array(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        visit_list seen;
        const settings_values values(c.settings);
        for (std::size_t i = 0; i < values.size(); ++i)
            seen.emplace_back(std::string(values.name(i)), std::string(values.text(i)));
        EXPECT_EQ(seen, c.visits);
    }
}

}  // namespace
}  // namespace splitrun
