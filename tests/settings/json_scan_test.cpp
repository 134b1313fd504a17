/*
 * Holds json_scan::scan to the behaviour of the nlohmann parser by comparing the events the two
 * hand over. A text goes through library_events and through scan_events, each filling a
 * json_event_log, and the logs and outcomes are then compared. The cases cover well-formed text,
 * refused text, a scan that ends after the first value and one the handler stops. Two further
 * tests look at where a string's bytes lie and at floats under a locale with a decimal comma.
 */
#include "settings/json_scan.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "support/json_events.hpp"

namespace splitrun {
namespace {

using json_scan::outcome;
using testing::json_event_log;
using testing::library_events;

struct scan_result {
    outcome result;
    json_event_log log;
};

// The well-formed cases leave stop_at_depth at 0 and expect a complete scan, so 0 has to mean that
// the log never stops it.
scan_result scan_events(std::string_view text, bool whole_text, std::size_t stop_at_depth = 0) {
    json_event_log log(stop_at_depth);
    const outcome result = json_scan::scan(text, log, whole_text);
    return {result, std::move(log)};
}

// Sixteen letters, so that what follows them starts a new block of the scan.
const std::string block(16, 'x');

TEST(json_scan, hands_over_the_librarys_events_for_well_formed_text) {
    // In the first block case the backslash is the sixteenth byte after the opening quote, at
    // offset 15, and its n falls at offset 16, so the escape is split across the boundary. The
    // integer row pairs the limits of the 64-bit types with the numbers one beyond them, which no
    // longer fit and have to arrive as the library reports them.
    const std::string cases[] = {
        R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
        " \t\r\n[ 1 , {} , [] , \"\" ]\n ",
        "\xEF\xBB\xBF{\"bom\":0}",
        R"("escapes \" \\ \/ \b \f \n \r \t \u0041 \u00e9 \u20ac \ud83d\ude00 \u0000 \u001f")",
        "\"utf-8 \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xED\x9F\xBF \xF4\x8F\xBF\xBF\"",
        // Specials at the end of a block, straddling it, and after it.
        "\"" + block.substr(1) + "\\n" + block + "\xC3\xA9" + block + "\"",
        "\"" + block + block + "\\u00e9\"",
        "[0,-0,7,-7,1.5,-0.25,1e5,1E+2,2e-3,0.0,-0.0,123456789012345678]",
        "[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]",
        "[1e-400,4.9e-324,1.7976931348623157e308,99999999999999999999999999999]",
        R"({"a":{"a":{"a":[[[{"b":[]}]]]}},"a":2})",
        R"({"key with \"quote\"":"value","\u0000":1})",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        // Nothing but whitespace follows the value in these texts, so both modes must give the
        // same events.
        for (const bool whole_text : {true, false}) {
            bool completed = false;
            const json_event_log expected = library_events(text, whole_text, completed);
            ASSERT_TRUE(completed);
            const scan_result scanned = scan_events(text, whole_text);
            EXPECT_EQ(scanned.result, outcome::complete);
            EXPECT_EQ(scanned.log.events(), expected.events());
            EXPECT_FALSE(scanned.log.wrong_plain());
        }
    }
}

TEST(json_scan, refuses_what_the_library_refuses) {
    // Texts such as 1e400 are well formed by the grammar but too large for a double, and the
    // library refuses them, while 1e-400 among the accepted cases is merely too small. The last
    // entry passes its length of 5 because the zero byte would otherwise end the string after the
    // comma.
    const std::string cases[] = {
        "",
        " ",
        "tru",
        "nul",
        "True",
        "[1,]",
        "[1 2]",
        "{\"a\" 1}",
        "{\"a\":1,}",
        "{a:1}",
        "{\"a\":}",
        "[",
        "{\"a\":[1}",
        "\"unterminated",
        "\"" + block + "unterminated",
        "\"control \x01 byte\"",
        "\"tab \t inside\"",
        "\"overlong \xC0\x80\"",
        "\"surrogate as UTF-8 \xED\xA0\x80\"",
        "\"beyond U+10FFFF \xF4\x90\x80\x80\"",
        "\"cut \xE2\x82\"",
        "\"" + block + "\xFF\"",
        "\"lone low \\udc00\"",
        "\"lone high \\ud800 x\"",
        "\"high then no low \\ud800\\u0041\"",
        "\"short \\u12\"",
        "\"bad escape \\x\"",
        "\xEF\xBB{}",
        "-",
        "-a",
        "1.",
        "1.e5",
        "1e",
        "1e+",
        ".5",
        "+1",
        "1e400",
        "-1e400",
        "[01]",
        "{} x",
        "1 2",
        std::string("[1,\0]", 5),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        // Starts as true so that the assertion below holds only if library_events really reports a
        // failure.
        bool completed = true;
        library_events(text, true, completed);
        ASSERT_FALSE(completed);
        EXPECT_EQ(scan_events(text, true).result, outcome::malformed);
    }
}

TEST(json_scan, the_first_value_ends_the_scan_when_the_rest_is_not_asked) {
    struct first_value_case {
        std::string text;
        std::vector<std::string> events;
    };
    // In 01 the value ends after the 0, because a number may not go on after a leading zero; the 1
    // is left over and ignored here, while [01] is refused above.
    const first_value_case cases[] = {
        {"{} [", {"{", "}"}},         {"1 x", {"unsigned 1"}}, {"01", {"unsigned 0"}},
        {"\"a\"\"b\"", {"string a"}}, {"null,", {"null"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        bool completed = false;
        EXPECT_EQ(library_events(c.text, false, completed).events(), c.events);
        EXPECT_TRUE(completed);
        const scan_result scanned = scan_events(c.text, false);
        EXPECT_EQ(scanned.result, outcome::complete);
        EXPECT_EQ(scanned.log.events(), c.events);
    }
}

TEST(json_scan, a_handler_that_stops_ends_the_scan_where_the_librarys_parse_ends) {
    const std::string text = R"({"a":[1,{"b":[[2]]}],"c":3})";
    // The text nests five deep, through {, [, {, [ and [, so each of these limits is reached
    // before the text ends.
    for (const std::size_t depth : {1, 2, 3, 4}) {
        SCOPED_TRACE(depth);
        bool completed = true;
        const json_event_log expected = library_events(text, true, completed, depth);
        EXPECT_FALSE(completed);
        const scan_result scanned = scan_events(text, true, depth);
        EXPECT_EQ(scanned.result, outcome::stopped);
        EXPECT_EQ(scanned.log.events(), expected.events());
    }
}

TEST(json_scan, strings_without_escapes_are_handed_over_from_the_text) {
    struct string_case {
        std::string text;
        std::string value;
        bool plain;
    };
    const string_case cases[] = {
        {R"("plain")", "plain", true},      {"\"" + block + "\xC3\xA9\"", block + "\xC3\xA9", true},
        {R"("a\/b")", "a/b", false},        {R"("line\nbreak")", "line\nbreak", false},
        {R"("\u00e9")", "\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Every callback but string() returns false, so any other event would stop the scan and
        // the outcome would not be complete.
        struct one_string {
            json_scan::text seen{};
            std::string value;
            bool null() { return false; }
            bool boolean(bool) { return false; }
            bool number_integer(std::int64_t) { return false; }
            bool number_unsigned(std::uint64_t) { return false; }
            bool number_float(double, const std::string&) { return false; }
            bool string(json_scan::text t) {
                seen = t;
                // The value is copied during the callback, so the comparison after the scan does
                // not depend on how long the scanner keeps an unescaped string alive.
                value.assign(t.value);
                return true;
            }
            bool key(json_scan::text) { return false; }
            bool start_object(std::size_t) { return false; }
            bool start_array(std::size_t) { return false; }
            bool end_object() { return false; }
            bool end_array() { return false; }
        } handler;
        EXPECT_EQ(json_scan::scan(c.text, handler, true), outcome::complete);
        EXPECT_EQ(handler.value, c.value);
        EXPECT_EQ(handler.seen.plain, c.plain);
        if (c.plain) {
            // Compares addresses, not contents: a plain string must point into the input itself,
            // one byte in to skip the opening quote.
            EXPECT_EQ(handler.seen.value.data(), c.text.data() + 1);
        }
    }
}

// The library converts a float in the current locale, with that locale's
// decimal point put in place of the text's; the scan must read the same
// value whatever locale the host chose.
TEST(json_scan, floats_read_the_same_under_another_locale) {
    // Debian names it one way, Windows (and Wine) others; minimal systems
    // have none.
    const char* chosen = nullptr;
    // setlocale returns null and changes nothing when a name is unknown, so the loop keeps the
    // first name that works and skips the rest.
    for (const char* name : {"de_DE.UTF-8", "German_Germany.1252", "de-DE"})
        if (chosen == nullptr) chosen = std::setlocale(LC_NUMERIC, name);
    if (chosen == nullptr) GTEST_SKIP() << "no locale with a decimal comma on this machine";
    ASSERT_EQ(*std::localeconv()->decimal_point, ',');
    // A conversion that expects a comma would stop at the point and read 1.5 as 1.
    const std::string text = "[1.5,-0.125,2.5e3]";
    bool completed = false;
    const json_event_log expected = library_events(text, true, completed);
    const scan_result scanned = scan_events(text, true);
    // The locale belongs to the whole process, so it is put back before the next assertion, which
    // can leave the test early.
    std::setlocale(LC_NUMERIC, "C");
    ASSERT_TRUE(completed);
    EXPECT_EQ(scanned.result, outcome::complete);
    EXPECT_EQ(scanned.log.events(), expected.events());
}

}  // namespace
}  // namespace splitrun
