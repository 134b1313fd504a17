// The certificate table as Windows' padding check reads it: signatures, each
// padded to 8 bytes at most, and nothing else.
#include "platform/pe/certificate_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace splitrun {
namespace {

// One WIN_CERTIFICATE entry: its length field, revision 2.0, the type, then
// `data` and `padding` bytes.
std::vector<std::byte> entry(std::uint32_t length, std::uint16_t type, const std::vector<std::uint8_t>& data,
                             std::size_t padding = 0) {
    std::vector<std::byte> out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(length >> (8 * i)));
    for (const std::uint16_t field : {std::uint16_t{0x0200}, type})
        for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::byte>(field >> (8 * i)));
    for (const std::uint8_t b : data) out.push_back(static_cast<std::byte>(b));
    out.resize(out.size() + padding);
    return out;
}

// A DER SEQUENCE of `content` bytes, with its length in the short or the long form.
std::vector<std::uint8_t> sequence(std::size_t content) {
    std::vector<std::uint8_t> out;
    out.reserve(content + 4);
    out.push_back(0x30);
    if (content >= 0x80) {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(content >> 8));
    }
    out.push_back(static_cast<std::uint8_t>(content));
    out.resize(out.size() + content, 0x04);
    return out;
}

std::vector<std::byte> joined(std::vector<std::byte> a, const std::vector<std::byte>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(certificate_table, holds_signatures_padded_to_eight_bytes_and_nothing_more) {
    constexpr std::uint16_t signed_data = 2;
    const std::vector<std::uint8_t> short_form = sequence(0x31);  // 0x33 bytes: 8 + 0x33 = 0x3B, padded 0x40
    const std::vector<std::uint8_t> long_form =
        sequence(0x5BD);  // as the stand-ins' signature: 8 + 0x5C1 = 0x5C9
    struct table_case {
        const char* what;
        std::vector<std::byte> table;
        bool sound;
    };
    const table_case cases[] = {
        {"the length padded to 8", entry(0x40, signed_data, short_form, 5), true},
        {"the length exact, the table padded", entry(0x3B, signed_data, short_form, 5), true},
        {"the last entry unpadded at the table's end", entry(0x3B, signed_data, short_form), true},
        {"a long-form length", entry(0x5D0, signed_data, long_form, 7), true},
        {"two signatures",
         joined(entry(0x40, signed_data, short_form, 5), entry(0x40, signed_data, short_form, 5)), true},
        {"8 bytes hidden after the signature", entry(0x48, signed_data, short_form, 13), false},
        {"16 bytes hidden in a long-form entry", entry(0x5E0, signed_data, long_form, 23), false},
        {"data after the last entry", joined(entry(0x40, signed_data, short_form, 5), entry(0x10, 1, {}, 8)),
         false},
        {"an entry of another type", entry(0x40, 1, short_form, 5), false},
        {"a length beyond the table", entry(0x80, signed_data, short_form, 5), false},
        {"a length shorter than the header", entry(4, signed_data, short_form, 5), false},
        {"a signature longer than its entry", entry(0x20, signed_data, short_form, 0x20), false},
        {"not a SEQUENCE", entry(0x40, signed_data, {0x31, 0x31}, 0x36), false},
        {"an indefinite length", entry(0x40, signed_data, {0x30, 0x80, 0x00, 0x00}, 0x34), false},
        {"a length of five bytes", entry(0x40, signed_data, {0x30, 0x85, 0, 0, 0, 0, 0x10}, 0x31), false},
        {"a table too small for a header", std::vector<std::byte>(4), false},
        {"a header cut short after an entry",
         joined(entry(0x40, signed_data, short_form, 5), std::vector<std::byte>(4)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pe::check_certificate_table(c.table).empty(), c.sound)
            << pe::check_certificate_table(c.table);
    }
}

}  // namespace
}  // namespace splitrun
