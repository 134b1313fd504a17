#include "diagnostics/log_line.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace splitrun::diagnostics;

TEST(log_prefix, pads_tick_to_ten_and_thread_to_six_digits) {
    const struct {
        std::uint32_t tick;
        std::uint32_t thread;
        const char* expected;
    } cases[] = {
        {5, 1234567, "[0000000005][1234567] x "},
        {0, 0, "[0000000000][000000] x "},
        {123, 42, "[0000000123][000042] x "},
        {4294967295u, 4294967295u, "[4294967295][4294967295] x "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        log_prefix_buffer prefix;
        const std::size_t length = format_log_prefix(prefix, c.tick, c.thread);
        EXPECT_STREQ(prefix, c.expected);
        EXPECT_EQ(length, std::strlen(c.expected));
    }
}

std::string compose(std::string_view prefix, std::string_view tag, std::string_view text,
                    std::size_t* length = nullptr) {
    log_line_buffer line;
    std::memset(line, '#', sizeof(line));
    const std::size_t n = compose_log_line(line, prefix, tag, text);
    if (length != nullptr) *length = n;
    EXPECT_LT(n, sizeof(line));
    EXPECT_EQ(line[n], '\0');
    return std::string(line, n);
}

TEST(log_line, joins_prefix_tag_and_text_and_ends_with_newline) {
    const struct {
        const char* name;
        const char* tag;
        const char* text;
        const char* expected;
    } cases[] = {
        {"tag and text", "[SPLITRUN] :: QvCreateObject() - ", "Object created",
         "[0000000005][000007] x [SPLITRUN] :: QvCreateObject() - Object created\n"},
        {"no tag", "", "text", "[0000000005][000007] x text\n"},
        {"no text", "tag ", "", "[0000000005][000007] x tag \n"},
        {"no percent processing", "t ", "100% {} %s", "[0000000005][000007] x t 100% {} %s\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compose("[0000000005][000007] x ", c.tag, c.text), c.expected);
    }
}

TEST(log_line, escapes_control_bytes_so_that_one_call_is_one_line) {
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string tag;
        std::string text;
        std::string expected;  // after the prefix
    } cases[] = {
        {"a forged line in a name", "t ", "unknown member \"a\r\n[0000000001][000001] x forged\"",
         "t unknown member \"a\\r\\n[0000000001][000001] x forged\"\n"},
        {"a tab, a lone line feed", "t ", "a\tb\nc", "t a\\tb\\nc\n"},
        {"the other controls and DEL", "t ", "\x01\x08\x0c\x1b[31m\x1f\x7f",
         "t \\u0001\\u0008\\u000c\\u001b[31m\\u001f\\u007f\n"},
        {"a zero byte within the text", "t ", "a\0b"s, "t a\\u0000b\n"},
        {"only controls", "", "\r\r\n", "\\r\\r\\n\n"},
        {"a control in the tag", "t\n ", "x", "t\\n x\n"},
        {"controls in the tag and the text", "t\n ", "a\rb\x01", "t\\n a\\rb\\u0001\n"},
        // Backslashes, UTF-8 and the system's line break at a message's end as the library logs them.
        {"other bytes as they are", "t ", "C:\\dir\\u0041 gr\xc3\xbc\xc3\x9f\x80\xff",
         "t C:\\dir\\u0041 gr\xc3\xbc\xc3\x9f\x80\xff\n"},
        {"a system message", "t ", "CreateFile failed: Access denied.\r\n",
         "t CreateFile failed: Access denied.\\r\\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = compose("[p] ", c.tag, c.text);
        EXPECT_EQ(line, "[p] " + c.expected);
        EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 1);
    }
}

// Text is checked for control bytes in blocks of sixteen and words of eight, the last block or word
// overlapping the one before: a control byte must be found at every position of every length around
// those sizes, and no byte next to the control range (space, '~', the high bytes whose low seven bits
// are a control or DEL) may be taken for one.
TEST(log_line, finds_a_control_byte_at_every_position_and_none_among_its_neighbours) {
    const std::string neighbours = "\x20\x7e\x80\x9f\xa0\xff\xfe\x21";
    const struct {
        char control;
        const char* escape;
    } controls[] = {{'\0', "\\u0000"}, {'\n', "\\n"}, {'\x1f', "\\u001f"}, {'\x7f', "\\u007f"}};
    for (std::size_t length = 0; length <= 48; ++length) {
        std::string text(length, 'a');
        for (std::size_t i = 0; i < length; ++i) text[i] = neighbours[(i * 3 + length) % neighbours.size()];
        SCOPED_TRACE(length);
        ASSERT_EQ(compose("[p] ", "", text), "[p] " + text + "\n");
        for (std::size_t at = 0; at < length; ++at) {
            for (const auto& c : controls) {
                std::string marked = text;
                marked[at] = c.control;
                const std::string expected = text.substr(0, at) + c.escape + text.substr(at + 1);
                ASSERT_EQ(compose("[p] ", marked, "t"), "[p] " + expected + "t\n")
                    << "control " << int(c.control) << " at " << at << " of the tag";
                ASSERT_EQ(compose("[p] ", "t", marked), "[p] t" + expected + "\n")
                    << "control " << int(c.control) << " at " << at << " of the text";
            }
        }
    }
}

// Whether the escape lies in the tag or in the text, the line ends where it was cut: nothing that
// follows an escape left out takes its room.
TEST(log_line, cuts_before_an_escape_that_does_not_fit_whole) {
    const std::string prefix = "[p] ";
    const std::size_t room = 8190 - prefix.size();
    const struct {
        const char* name;
        std::size_t plain;  // bytes before the control byte
        char control;
        std::string kept;  // of the escape
    } cases[] = {
        {"a named escape that fits exactly", room - 2, '\r', "\\r"},
        {"a named escape one byte short", room - 1, '\r', ""},
        {"a \\u escape that fits exactly", room - 6, '\x1b', "\\u001b"},
        {"a \\u escape one byte short", room - 5, '\x1b', ""},
        {"a \\u escape three bytes short", room - 3, '\x1b', ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plain(c.plain, 'a');
        const std::string marked = plain + c.control + "tail";
        std::size_t length = 0;
        EXPECT_EQ(compose(prefix, "", marked, &length), prefix + plain + c.kept + "\n") << "in the text";
        EXPECT_EQ(length, prefix.size() + plain.size() + c.kept.size() + 1);
        EXPECT_EQ(compose(prefix, marked, "text"), prefix + plain + c.kept + "\n") << "in the tag";
    }
}

TEST(log_line, cuts_long_text_to_exactly_8191_bytes_ending_in_newline) {
    const std::string prefix = "[0000000005][1234567] x ";
    const std::string tag = "[SPLITRUN] :: cirrox_service::process_response() - ";
    const std::size_t room = 8190 - prefix.size() - tag.size();
    const struct {
        const char* name;
        std::size_t text_size;
        std::size_t expected_size;
    } cases[] = {
        {"text filling the line exactly", room, 8191},
        {"one byte too long", room + 1, 8191},
        {"far too long", 20000, 8191},
        {"one byte short", room - 1, 8190},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text(c.text_size, 'a');
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        std::size_t length = 0;
        const std::string line = compose(prefix.c_str(), tag.c_str(), text.c_str(), &length);
        ASSERT_EQ(length, c.expected_size);
        EXPECT_EQ(line.back(), '\n');
        const std::size_t kept = std::min(text.size(), room);
        EXPECT_EQ(line, prefix + tag + text.substr(0, kept) + "\n");
    }
}

TEST(log_line, cuts_a_tag_that_alone_is_too_long) {
    const std::string tag(9000, 't');
    std::size_t length = 0;
    const std::string line = compose("[p] ", tag.c_str(), "text", &length);
    ASSERT_EQ(length, 8191u);
    EXPECT_EQ(line, "[p] " + std::string(8186, 't') + "\n");
}

TEST(log_mask, is_sum_of_low_bytes_minus_high_bytes_modulo_256) {
    const struct {
        std::uint32_t key;
        std::uint8_t mask;
    } cases[] = {
        {0x04030201u, 0xFC},                       // 1 + 2 - 3 - 4 = -4
        {0x000000FFu, 0xFF}, {0x0000FFFFu, 0xFE},  // 255 + 255 = 510
        {0xFFFF0000u, 0x02},                       // -510
        {0x02010201u, 0x00}, {0x676C5671u, 0xF4},  // "qVlg": 0x71 + 0x56 - 0x6C - 0x67
        {0u, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(log_mask_byte(c.key), c.mask);
    }
}

TEST(log_scrambler, xors_every_byte_before_the_zero_and_counts_them) {
    const log_scrambler scrambler(0x04030201u);  // mask 0xFC
    char text[] = "ab\n\xFCz";                   // the byte equal to the mask becomes zero
    const std::size_t n = scrambler.scramble(text);
    ASSERT_EQ(n, 5u);
    const unsigned char expected[] = {'a' ^ 0xFC, 'b' ^ 0xFC, '\n' ^ 0xFC, 0x00, 'z' ^ 0xFC, 0x00};
    EXPECT_EQ(std::memcmp(text, expected, sizeof(expected)), 0);
    scrambler.apply(text, n);
    EXPECT_STREQ(text, "ab\n\xFCz");
}

TEST(log_scrambler, key_zero_leaves_text_plain_and_reports_zero) {
    const struct {
        const char* name;
        std::uint32_t key;
        const char* text;
        std::size_t count;
    } cases[] = {
        {"key zero", 0, "plain\n", 0},
        {"empty text", 0x04030201u, "", 0},
        {"non-zero key whose mask is zero still counts", 0x02010201u, "same\n", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string buffer(c.text);
        const log_scrambler scrambler(c.key);
        EXPECT_EQ(scrambler.scramble(buffer.data()), c.count);
        EXPECT_EQ(buffer, c.text);
        EXPECT_EQ(scrambler.enabled(), c.key != 0);
    }
}

}  // namespace
