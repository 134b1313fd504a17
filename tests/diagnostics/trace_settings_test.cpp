#include "diagnostics/trace_settings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <splitrun/build_settings.hpp>
#include <string>

namespace {

using splitrun::diagnostics::apply_trace_text;
using splitrun::diagnostics::trace_file_location;
using splitrun::diagnostics::trace_settings;

// Four bytes in memory order, the first one least significant.
std::uint32_t word_of(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3) {
    return b0 | (std::uint32_t{b1} << 8) | (std::uint32_t{b2} << 16) | (std::uint32_t{b3} << 24);
}

std::uint32_t word_of(const char* four) {
    return word_of(four[0], four[1], four[2], four[3]);
}

const std::string builtin_key_text = splitrun::build_settings::log_key;
const std::uint32_t builtin = word_of(splitrun::build_settings::log_key);

trace_settings parse(const std::string& text) {
    trace_settings settings;
    apply_trace_text(settings, text);
    return settings;
}

TEST(trace_settings, starts_silent_with_the_builtin_key_and_no_file) {
    const trace_settings settings;
    EXPECT_EQ(settings.trace_level, 0);
    EXPECT_EQ(settings.log_key, builtin);
    EXPECT_NE(settings.log_key, 0u);
    EXPECT_EQ(settings.trace_file_location, trace_file_location::not_found);
    EXPECT_EQ(static_cast<int>(trace_file_location::drive_root), 0);
    EXPECT_EQ(static_cast<int>(trace_file_location::executable_folder), 1);
    EXPECT_EQ(static_cast<int>(trace_file_location::not_found), 2);
}

struct level_case {
    const char* name;
    std::string text;
    std::int32_t level;
};

TEST(trace_settings, level_lines) {
    const level_case cases[] = {
        {"upper case word", "SPLITRUN=2\n", 2},
        {"lower case word", "splitrun=3\n", 3},
        {"mixed case, last line without newline", "SpLiTrUn=1", 1},
        {"asterisk", "*=2\n", 2},
        {"asterisk with text before the equals sign", "*all=3\n", 3},
        {"other characters before the equals sign", "SPLITRUNLEVEL=2\n", 2},
        {"leading blank", "SPLITRUN=1\n SPLITRUN=2\n", 1},
        {"leading bracket", "SPLITRUN=1\n[SPLITRUN]\n[SPLITRUN=2\n", 1},
        {"word cut short", "SPLITRU=2\n", 0},
        {"letters after the equals sign reset", "SPLITRUN=3\nSPLITRUN=abc\n", 0},
        {"minus after the equals sign reset", "SPLITRUN=3\nSPLITRUN=-1\n", 0},
        {"blank after the equals sign reset", "SPLITRUN=3\nSPLITRUN= 2\n", 0},
        {"number ending early", "SPLITRUN=2x5\n", 2},
        {"only the first equals sign counts", "SPLITRUN=1=3\n", 1},
        {"line without equals sign is ignored", "SPLITRUN=3\nSPLITRUN 5\n", 3},
        {"level with neither output bit", "SPLITRUN=12\n", 12},
        {"last level line decides", "SPLITRUN=1\n*=3\nsplitrun=2\n", 2},
        {"other lines ignored", "; comment\nlevel=3\n\nSPLITRUN=1\nfoo\n", 1},
        {"carriage return ends the digits", "SPLITRUN=3\r\n", 3},
        {"too many digits saturate", "SPLITRUN=99999999999\n", std::numeric_limits<std::int32_t>::max()},
        {"empty file", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const trace_settings settings = parse(c.text);
        EXPECT_EQ(settings.trace_level, c.level);
        EXPECT_EQ(settings.log_key, builtin);
    }
}

TEST(trace_settings, long_lines_are_read_in_pieces_of_at_most_510_characters) {
    const struct {
        const char* name;
        std::string text;
        std::int32_t level;
    } cases[] = {
        // The second piece begins at character 511 and is matched as a line of its own.
        {"continuation matched as a line", "#" + std::string(509, 'x') + "SPLITRUN=3\n", 3},
        {"continuation one character later is not", "SPLITRUN=1\n#" + std::string(510, 'x') + "SPLITRUN=3\n",
         1},
        {"equals sign beyond the first piece", "SPLITRUN=1\nSPLITRUN" + std::string(502, 'x') + "=3\n", 1},
        {"equals sign as the last character of the first piece",
         "SPLITRUN=1\nSPLITRUN" + std::string(501, 'x') + "=3\n", 0},
        {"digits in the first piece", "SPLITRUN" + std::string(500, 'x') + "=37\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.text).trace_level, c.level);
    }
}

struct key_case {
    const char* name;
    std::string text;
    std::uint32_t key;
};

TEST(trace_settings, key_lines) {
    const key_case cases[] = {
        {"no key line keeps the builtin key", "SPLITRUN=2\n", builtin},
        {"builtin key makes the log plain", "key=" + builtin_key_text + "\n", 0},
        {"builtin key twice stays plain", "KEY=" + builtin_key_text + "\nKey=" + builtin_key_text + "\n", 0},
        {"nothing changes once plain", "key=" + builtin_key_text + "\nkey=abcd\n", 0},
        {"other key scrambles differently", "key=abcd\n", builtin ^ word_of("abcd")},
        {"a second key line XORs again", "key=abcd\nkey=wxyz\n", builtin ^ word_of("abcd") ^ word_of("wxyz")},
        {"only four bytes count", "key=abcdefgh\n", builtin ^ word_of("abcd")},
        {"bytes right after the equals sign, blank included", "Keyring = abc\n", builtin ^ word_of(" abc")},
        {"short key takes newline and zero", "key=ab\n", builtin ^ word_of('a', 'b', '\n', 0)},
        {"short key at the end of the file", "key=abc", builtin ^ word_of('a', 'b', 'c', 0)},
        // The buffer is zeroed only once: a short key reads what a longer earlier line left behind it.
        {"short key after a longer line", "SPLITRUN=2\nkey=a\n", builtin ^ word_of('a', '\n', 0, 'N')},
        {"no equals sign", "key abcd\n", builtin},
        {"leading blank", " key=abcd\n", builtin},
        {"word cut short", "ke=abcd\n", builtin},
        {"equals sign near the end of the buffer", "key" + std::string(505, 'x') + "=A" + "\n",
         builtin ^ word_of('A', 0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const trace_settings settings = parse(c.text);
        EXPECT_EQ(settings.log_key, c.key);
    }
}

// The file as stored, read as the C runtime's text mode hands it over, and no further than the limit.
TEST(trace_settings, file_head_read_as_text_mode_up_to_the_limit) {
    using splitrun::diagnostics::apply_trace_file_head;
    using splitrun::diagnostics::trace_file_read_limit;
    const std::string level_line = "SPLITRUN=2\r\n";
    // Padding lines that end exactly where the limit is.
    const std::string padding = std::string(trace_file_read_limit - level_line.size() - 2, '#') + "\r\n";
    const struct {
        const char* name;
        std::string stored;
        std::int32_t level;
        std::uint32_t key;
        bool cut;
    } cases[] = {
        // A short key takes the line's end into its word, so the key shows what the line ended with.
        {"CR LF is read as LF", "SPLITRUN=3\r\nkey=ab\r\n", 3, builtin ^ word_of('a', 'b', '\n', 0), false},
        {"a lone CR stays", "key=a\rb\n", 0, builtin ^ word_of('a', '\r', 'b', '\n'), false},
        {"Ctrl-Z ends the text",
         "SPLITRUN=2\n\x1A"
         "SPLITRUN=3\n",
         2, builtin, false},
        {"exactly the limit is read whole", level_line + padding, 2, builtin, false},
        {"a line past the limit is not read", level_line + padding + "SPLITRUN=3\n", 2, builtin, true},
        // "SPLITRUN=" ends at the limit: its digit is not read, so the level line gives 0.
        {"a line across the limit is cut there",
         level_line + std::string(trace_file_read_limit - 22, '#') + "\nSPLITRUN=3\n", 0, builtin, true},
        {"a key line past the limit is not read", level_line + padding + "key=" + builtin_key_text + "\n", 2,
         builtin, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trace_settings settings;
        apply_trace_file_head(settings, c.stored);
        EXPECT_EQ(settings.trace_level, c.level);
        EXPECT_EQ(settings.log_key, c.key);
        EXPECT_EQ(settings.cut_at_read_limit, c.cut);
    }
}

TEST(trace_settings, level_and_key_lines_together) {
    const trace_settings settings = parse("[trace]\n*=3\nkey=" + builtin_key_text + "\n");
    EXPECT_EQ(settings.trace_level, 3);
    EXPECT_EQ(settings.log_key, 0u);
}

}  // namespace
