#include "diagnostics/log_banner.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace splitrun::diagnostics;

const calendar_time march_fifth{2024, 3, 5, 7, 8, 9};

std::string banner(log_banner_kind kind, const calendar_time& now, std::uint32_t tick, const char* version) {
    log_banner_buffer buffer;
    const std::size_t length = format_log_banner(buffer, kind, now, tick, version);
    EXPECT_EQ(length, std::strlen(buffer));
    return std::string(buffer, length);
}

TEST(log_banner, header_and_footer_texts) {
    const struct {
        const char* name;
        log_banner_kind kind;
        std::uint32_t tick;
        const char* version;
        const char* expected;
    } cases[] = {
        {"header: one day, one hour, one minute, one second, one millisecond", log_banner_kind::header,
         90061001u, "1.2.3.4",
         " ----------------------------- \n"
         ">Started at : 2024-03-05 07:08:09\n"
         ">UpTime     : 1 Days 01h 01m 01s :: 1 ms (90061001)\n"
         ">Version    : 1.2.3.4\n"
         " ----------------------------- \n"},
        {"header without version information", log_banner_kind::header, 5u, "",
         " ----------------------------- \n"
         ">Started at : 2024-03-05 07:08:09\n"
         ">UpTime     : 0 Days 00h 00m 00s :: 5 ms (5)\n"
         ">Version    : \n"
         " ----------------------------- \n"},
        {"footer has no version line, largest tick count", log_banner_kind::footer, 4294967295u, "9.9.9.9",
         " ----------------------------- \n"
         ">Closed  at : 2024-03-05 07:08:09\n"
         ">UpTime     : 49 Days 17h 02m 47s :: 295 ms (4294967295)\n"
         " ----------------------------- \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(banner(c.kind, march_fifth, c.tick, c.version), c.expected);
    }
}

TEST(log_banner, header_begins_with_the_text_a_reader_looks_for) {
    const std::string header = banner(log_banner_kind::header, {1999, 12, 31, 23, 59, 58}, 0, "1.0.0.0");
    EXPECT_EQ(header.substr(0, log_header_lead.size()), log_header_lead);
    EXPECT_NE(header.find(">Started at : 1999-12-31 23:59:58\n"), std::string::npos);
    const std::string footer = banner(log_banner_kind::footer, {1999, 12, 31, 23, 59, 58}, 0, "");
    EXPECT_EQ(footer.find(log_header_lead), std::string::npos);
}

TEST(file_version, joins_the_four_16_bit_halves) {
    EXPECT_EQ(format_file_version(0x00010002u, 0x00030004u), "1.2.3.4");
    EXPECT_EQ(format_file_version(0xFFFFFFFFu, 0u), "65535.65535.0.0");
    EXPECT_EQ(format_file_version(0x000A0000u, 0x0000FFFFu), "10.0.0.65535");
}

}  // namespace
