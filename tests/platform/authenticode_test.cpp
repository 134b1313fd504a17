// What of a PE file its Authenticode digest covers, on files built here: everything but the checksum,
// the certificate table's directory entry and the table itself.
#include "platform/pe/authenticode.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "pe_image_builder.hpp"

namespace splitrun {
namespace {

using testing::pe_builder;

constexpr std::uint64_t checksum = pe_builder::optional_at + 64;
constexpr std::uint64_t security_entry = pe_builder::optional_at + 112 + 8 * 4;

pe_builder two_sections() {
    pe_builder b;
    b.add({".text", 0x1000, testing::code});
    b.add({".rdata", 0x2000, testing::read_only});
    return b;
}

// The file with a certificate table of `table` bytes at its end, then `after` more bytes.
std::vector<std::byte> with_table(std::uint32_t table, std::uint32_t after) {
    pe_builder b = two_sections();
    const auto end = static_cast<std::uint32_t>(b.file().size());
    if (table != 0) b.set_directory(pe::directory::security, {end, table});
    std::vector<std::byte> file = b.file();
    file.resize(file.size() + table + after, std::byte{0x5A});
    return file;
}

TEST(authenticode, covers_all_but_the_checksum_the_tables_entry_and_the_table) {
    const std::uint64_t end = two_sections().file().size();
    const struct {
        const char* what;
        std::vector<std::byte> file;
        std::vector<pe::file_span> spans;
    } cases[] = {
        {"no certificate table",
         with_table(0, 0),
         {{0, checksum},
          {checksum + 4, security_entry - checksum - 4},
          {security_entry + 8, end - security_entry - 8}}},
        {"a table at the end",
         with_table(24, 0),
         {{0, checksum},
          {checksum + 4, security_entry - checksum - 4},
          {security_entry + 8, end - security_entry - 8}}},
        {"bytes after the table",
         with_table(24, 8),
         {{0, checksum},
          {checksum + 4, security_entry - checksum - 4},
          {security_entry + 8, end - security_entry - 8},
          {end + 24, 8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<pe::file_span> spans;
        ASSERT_EQ(pe::authenticode_spans(c.file, spans), "");
        EXPECT_EQ(spans, c.spans);
    }
}

TEST(authenticode, refuses_a_file_whose_table_it_cannot_place) {
    const auto table_at = [](std::uint32_t offset, std::uint32_t size) {
        pe_builder b = two_sections();
        b.set_directory(pe::directory::security, {offset, size});
        return b.file();
    };
    const std::uint32_t end = static_cast<std::uint32_t>(two_sections().file().size());
    const struct {
        const char* what;
        std::vector<std::byte> file;
        const char* problem;
    } cases[] = {
        {"a table beyond the file's end", table_at(end - 8, 16),
         "the certificate table lies beyond the file's end"},
        {"a table among the headers", table_at(0x100, 16), "the certificate table lies among the headers"},
        {"no PE image", std::vector<std::byte>(0x400), "not an executable image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<pe::file_span> spans{{1, 1}};
        EXPECT_EQ(pe::authenticode_spans(c.file, spans), c.problem);
        EXPECT_TRUE(spans.empty());
    }
}

}  // namespace
}  // namespace splitrun
