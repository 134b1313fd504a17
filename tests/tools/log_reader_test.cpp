#include "log_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <splitrun/build_settings.hpp>
#include <string>

#include "diagnostics/log_banner.hpp"
#include "diagnostics/log_line.hpp"

namespace {

using namespace splitrun::diagnostics;
using namespace splitrun::log_reader;

const std::string builtin_key_text = splitrun::build_settings::log_key;

std::uint32_t key_of(const std::string& four) {
    return key_from_text(four).value();
}

// What the C runtime stores for bytes written in text mode: every LF as CR LF.
std::string stored_in_text_mode(const std::string& bytes) {
    std::string stored;
    for (const char c : bytes) stored += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return stored;
}

// A log as the writer makes it: header, lines and footer, each scrambled on its own, then stored.
struct made_up_log {
    std::string plain;
    std::string stored;
};

made_up_log write_log(std::uint32_t log_key) {
    const log_scrambler scrambler(log_key);
    const std::uint8_t m = log_mask_byte(log_key);
    made_up_log log;
    std::string written;
    auto add = [&](char* text, std::size_t length) {
        log.plain.append(text, length);
        const std::size_t n = scrambler.scramble(text);
        written.append(text, n != 0 ? n : length);
    };
    log_banner_buffer banner;
    std::size_t length =
        format_log_banner(banner, log_banner_kind::header, {2024, 3, 5, 7, 8, 9}, 90061001u, "0.1.0.0");
    add(banner, length);
    // Bytes that scramble into CR, LF and zero test the line-end undoing and the byte count.
    const std::string awkward = {'a', static_cast<char>(0x0D ^ m), static_cast<char>(0x0A ^ m),
                                 static_cast<char>(m), 'z'};
    const std::string texts[] = {"Object created", "request failed; err: 5", m != 0 ? awkward : "plain key",
                                 std::string(9000, 'x')};
    std::uint32_t tick = 5;
    for (const auto& text : texts) {
        log_prefix_buffer prefix;
        format_log_prefix(prefix, tick++, 1234567u);
        log_line_buffer line;
        length = compose_log_line(line, prefix, "[SPLITRUN] :: QvCreateObject() - ", text.c_str());
        add(line, length);
    }
    length = format_log_banner(banner, log_banner_kind::footer, {2024, 3, 5, 7, 9, 0}, 90121001u, "");
    add(banner, length);
    log.stored = stored_in_text_mode(written);
    return log;
}

TEST(log_reader, reads_back_what_the_writer_scrambled) {
    const struct {
        const char* name;
        std::uint32_t key;
    } cases[] = {
        {"built-in key", key_of(builtin_key_text)},
        {"key whose mask is the LF byte's complement", 0x000000F5u},  // mask 0xF5: '\n' ^ 0xF5 = 0xFF
        {"key whose mask turns letters into LF", 0x0000006Bu},        // mask 'k': 'a' ^ 'k' = LF
        {"plain log", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const made_up_log log = write_log(c.key);
        const decoded_log decoded = decode_log(log.stored, c.key);
        EXPECT_TRUE(decoded.key_fits);
        EXPECT_EQ(decoded.text, log.plain);
        if (c.key != 0) {
            EXPECT_EQ(log.stored.find(log_header_lead), std::string::npos);
        }
    }
}

TEST(log_reader, says_when_the_key_does_not_fit) {
    const made_up_log log = write_log(key_of(builtin_key_text));
    EXPECT_FALSE(decode_log(log.stored, key_of("abcd")).key_fits);
    EXPECT_FALSE(decode_log(log.stored, 0).key_fits);
    EXPECT_FALSE(decode_log("", key_of(builtin_key_text)).key_fits);
    const made_up_log plain = write_log(0);
    EXPECT_FALSE(decode_log(plain.stored, key_of(builtin_key_text)).key_fits);
}

TEST(log_reader, takes_the_key_from_a_trace_file_like_the_library) {
    const struct {
        const char* name;
        std::string trace_file;
        std::uint32_t key;
    } cases[] = {
        {"no key line: built-in key", "SPLITRUN=2\r\n", key_of(builtin_key_text)},
        {"matching key line: plain", "SPLITRUN=2\r\nkey=" + builtin_key_text + "\r\n", 0},
        {"other key line", "key=abcd\r\n", key_of(builtin_key_text) ^ key_of("abcd")},
        // Text mode hands over "ab\n" and the terminating zero, not the stored CR.
        {"short key with stored CR LF", "key=ab\r\n",
         key_of(builtin_key_text) ^ key_of(std::string("ab\n\0", 4))},
        {"Ctrl-Z ends the file", "SPLITRUN=2\r\n\x1Akey=abcd\r\n", key_of(builtin_key_text)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key_from_trace_file(c.trace_file), c.key);
    }
    const made_up_log log = write_log(key_of(builtin_key_text) ^ key_of("abcd"));
    const decoded_log decoded = decode_log(log.stored, key_from_trace_file("SPLITRUN=2\nkey=abcd\n"));
    EXPECT_TRUE(decoded.key_fits);
    EXPECT_EQ(decoded.text, log.plain);
}

TEST(log_reader, undoes_only_the_carriage_returns_text_mode_added) {
    const struct {
        std::string stored;
        std::string text;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"}, {"a\rb", "a\rb"}, {"a\r\r\nb", "a\r\nb"},
        {"a\nb", "a\nb"},         {"\r", "\r"},     {std::string("\x1A\r\n", 3), std::string("\x1A\n", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(undo_text_mode_line_ends(c.stored), c.text);
    }
}

TEST(log_reader, key_text_has_exactly_four_characters) {
    EXPECT_EQ(key_from_text("abcd"), 0x64636261u);
    EXPECT_FALSE(key_from_text("abc").has_value());
    EXPECT_FALSE(key_from_text("abcde").has_value());
    EXPECT_FALSE(key_from_text("").has_value());
}

}  // namespace
