// The value texts are written from the parser's events by a writer of our
// own; every text must be byte for byte what the JSON library's dump() writes
// for the tree of the same source text, since the storage file and every read
// depend on it.
#include "settings/value_text_writer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "settings/settings_capture.hpp"

namespace splitrun {
namespace {

using json = nlohmann::json;

// A value's text as the settings hold it: the one element of an array.
std::string written(const std::string& source) {
    const settings_values values = read_settings_text("[" + source + "]");
    return values.size() == 1 ? std::string(values.text(0))
                              : "<" + std::to_string(values.size()) + " members>";
}

std::string every_byte_below_0x80() {
    std::string text = "\"";
    for (int byte = 1; byte < 0x80; ++byte) {
        if (byte == '"' || byte == '\\') text += '\\';
        if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);  // upper case in the source
            text += escape;
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text + "\"";
}

std::string unsorted_nesting(int levels) {
    std::string text = "0";
    for (int i = 0; i < levels; ++i) {
        const std::string n = std::to_string(i);
        text = R"({"b":[)" + n + R"(],"a":)" + text + R"(,"b":)" + n + "}";
    }
    return text;
}

TEST(value_text_writer, writes_what_dump_writes_for_the_same_source) {
    const std::string sources[] = {
        // strings: every escape, control bytes, UTF-8 as bytes and as escapes
        R"("")",
        R"("\"\\\/\b\f\n\r\t")",
        R"("\u0000\u0001\u001f\u007f\u0080")",
        every_byte_below_0x80(),
        "\"\x7f raw DEL\"",
        "\"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\"",
        R"("\u00fc\u20ac\ud83d\ude00\uFFFF")",
        // integers at and beyond their ranges
        "0",
        "-0",
        "9223372036854775807",
        "-9223372036854775808",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775809",
        "123456789012345678",
        // floating point in the forms the library writes differently from the source
        "1.0",
        "1e100",
        "-0.0",
        "0.1",
        "1e-7",
        "1E2",
        "2.5E+3",
        "5e-324",
        "1.7976931348623157e308",
        "0.30000000000000004",
        "100000000000000000000000",
        "-1.5e-10",
        "3.0e0",
        // literals and containers
        "true",
        "false",
        "null",
        "{}",
        "[]",
        "[[],{},[[]]]",
        R"({ "b" : 1 , "a" : [ 2 , { "d" : null , "c" : true } ] })",
        R"({"a":1,"a":2,"b":{"x":1,"x":{"y":2,"y":3}},"a":3})",
        R"({"\u0001":1,"\n":2,"\\":3,"\"":4,"a":5,"\u00e9":6,"A":7,"":8})",
        R"({"ab":1,"a":2,"a\u0000":3,"a\u0000b":4})",
        R"([{"z":{"y":{"x":[{"w":1,"v":2}]}},"a":0},{"b":1,"a":2}])",
        unsorted_nesting(120),
    };
    for (const std::string& source : sources) {
        SCOPED_TRACE(source.substr(0, 120));
        EXPECT_EQ(written(source), json::parse(source).dump());
    }
}

// Documents of every shape, written out with their members in a random order
// and some names repeated: the text read back is what the tree writes.
std::string random_source(std::mt19937& random, int depth) {
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    static const char* const names[] = {"a", "b", "A", "", "ab", "\\n", "\\u0000", "\\u00e9", "\\\"", "z"};
    static const char* const scalars[] = {
        "1", "-2", "0.5", "1e300", "true", "null", R"("s")", R"("\t\u0001")", "18446744073709551615", "-0.0"};
    if (depth == 0 || pick(3) == 0) return scalars[pick(10)];
    const bool object = pick(2) == 0;
    std::string text = object ? "{" : "[";
    const int count = pick(5);
    for (int i = 0; i < count; ++i) {
        if (i != 0) text += ',';
        if (object) text += std::string("\"") + names[pick(10)] + "\":";
        text += random_source(random, depth - 1);
    }
    return text + (object ? "}" : "]");
}

TEST(value_text_writer, writes_what_dump_writes_for_random_documents) {
    std::mt19937 random(20240601);
    for (int i = 0; i < 500; ++i) {
        const std::string source = random_source(random, 6);
        SCOPED_TRACE(source);
        ASSERT_EQ(written(source), json::parse(source).dump());
    }
}

}  // namespace
}  // namespace splitrun
