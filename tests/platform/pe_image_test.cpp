// The PE readers behind the check that a loaded library maps the file that
// was verified: the layout, the image a loader makes of the file, the places
// the loader writes, and the imports. The loader is played by the test
// itself (sections copied, the one fixup applied by hand, slots filled), so
// that a fault of the readers cannot hide on both sides.
#include "platform/pe/pe_image.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pe_image_builder.hpp"
#include "platform/pe/pe_imports.hpp"
#include "platform/pe/pe_layout.hpp"

namespace splitrun {
namespace {

using testing::pe_builder;
using testing::section_plan;

constexpr std::uint64_t other_base = 0x7FF600000000;
constexpr std::uint32_t pointer_at = 0x2010;  // a pointer in .rdata, fixed up by the one relocation
constexpr std::uint32_t pointer_target = 0x1010;
constexpr std::uint32_t cfg_slot = 0x2300;  // where the load configuration says the loader writes
constexpr std::uint32_t tls_index = 0x2390;

// .text, .rdata (imports, load configuration, TLS directory), .data (the
// import address tables, writable unless asked otherwise), .reloc.
pe_builder sample_image(std::uint32_t slots_section = testing::read_write) {
    pe_builder b;
    std::vector<std::byte> text(0x200);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::byte>(0x90 + i % 7);
    b.add({".text", 0x1000, testing::code, text});
    b.add({".rdata", 0x2000, testing::read_only, std::vector<std::byte>(0x400)});
    b.add({".data", 0x3000, slots_section, std::vector<std::byte>(0x200)});
    b.add({".reloc", 0x4000, testing::read_only, std::vector<std::byte>(0x200), 0x300});

    b.put<std::uint64_t>(pointer_at, b.image_base + pointer_target);
    // Two imports (descriptors at 0x2100), each with its name table and its slots in .data.
    const std::uint32_t descriptors[2][3] = {{0x2200, 0x2180, 0x3000}, {0x2220, 0x2190, 0x3020}};
    for (std::uint32_t i = 0; i < 2; ++i) {
        b.put<std::uint32_t>(0x2100 + 20 * i, descriptors[i][0]);
        b.put<std::uint32_t>(0x2100 + 20 * i + 12, descriptors[i][1]);
        b.put<std::uint32_t>(0x2100 + 20 * i + 16, descriptors[i][2]);
    }
    b.put_text(0x2180, "KERNEL32.dll");
    b.put_text(0x2190, "qvhelper.dll");
    b.put<std::uint64_t>(0x2200, 0x2280);
    b.put<std::uint64_t>(0x2208, 0x2290);
    b.put<std::uint64_t>(0x2220, 0x22A0);
    // The slots as the file holds them: the same as the name tables.
    b.put<std::uint64_t>(0x3000, 0x2280);
    b.put<std::uint64_t>(0x3008, 0x2290);
    b.put<std::uint64_t>(0x3020, 0x22A0);
    // One delay-loaded import (RVA-based descriptor at 0x2240), handle at 0x3040, slots at 0x3048.
    b.put<std::uint32_t>(0x2240, 1);
    b.put<std::uint32_t>(0x2244, 0x21A0);
    b.put<std::uint32_t>(0x2248, 0x3040);
    b.put<std::uint32_t>(0x224C, 0x3048);
    b.put<std::uint32_t>(0x2250, 0x2260);
    b.put_text(0x21A0, "delayed.dll");
    b.put<std::uint64_t>(0x2260, 0x22B0);
    b.put<std::uint64_t>(0x3048, b.image_base + 0x1100);  // the library's own stub until bound
    // A load configuration naming a control-flow-guard pointer, and a TLS index.
    b.put<std::uint32_t>(0x2040, 0x140);
    b.put<std::uint64_t>(0x2040 + 112, b.image_base + cfg_slot);
    b.put<std::uint64_t>(0x2380 + 16, b.image_base + tls_index);
    // The relocation of the pointer (a DIR64 entry and a padding one).
    b.put<std::uint32_t>(0x4000, 0x2000);
    b.put<std::uint32_t>(0x4004, 12);
    b.put<std::uint16_t>(0x4008, 0xA000 | (pointer_at - 0x2000));
    b.set_directory(pe::directory::imports, {0x2100, 60});
    b.set_directory(pe::directory::delay_imports, {0x2240, 32});
    b.set_directory(pe::directory::load_config, {0x2040, 0x140});
    b.set_directory(pe::directory::tls, {0x2380, 40});
    b.set_directory(pe::directory::base_relocations, {0x4000, 12});
    b.set_directory(pe::directory::import_address_table, {0x3000, 0x30});
    return b;
}

// What a loader maps from the builder's file at `base`, written independently
// of the readers: headers and section data copied, the one pointer fixed up,
// ImageBase updated, the slots, the guard pointer and the TLS index filled,
// and the writable section changed by the module's own code (unless it is
// not writable).
std::vector<std::byte> mapped_by_loader(const pe_builder& b, std::uint64_t base, bool module_wrote = true) {
    const std::vector<std::byte> file = b.file();
    std::vector<std::byte> image(b.size_of_image);
    std::memcpy(image.data(), file.data(), pe_builder::headers_size);
    for (std::size_t i = 0; i < b.sections.size(); ++i)
        std::memcpy(image.data() + b.sections[i].rva, file.data() + b.file_offset(i),
                    b.sections[i].data.size());
    const std::span<std::byte> bytes(image);
    pe::bytes::write<std::uint64_t>(bytes, pe_builder::optional_at + 24, base);
    pe::bytes::write<std::uint64_t>(bytes, pointer_at, base + pointer_target);
    for (const std::uint32_t slot : {0x3000u, 0x3008u, 0x3020u})
        pe::bytes::write<std::uint64_t>(bytes, slot, 0x7FFA12340000 + slot);
    pe::bytes::write<std::uint64_t>(bytes, cfg_slot, 0x7FFA55550000);
    pe::bytes::write<std::uint32_t>(bytes, tls_index, 3);
    if (module_wrote) pe::bytes::write<std::uint64_t>(bytes, 0x3100, 0x1234);  // a global the module set
    return image;
}

pe::file_reader reader_of(const std::vector<std::byte>& file) {
    return [&file](std::uint64_t offset, std::span<std::byte> out) {
        if (offset > file.size() || out.size() > file.size() - offset) return false;
        std::memcpy(out.data(), file.data() + offset, out.size());
        return true;
    };
}

// The readers' view of a file: its layout, the image relocated to `base`,
// its imports and the ranges compared.
struct expected_image {
    pe::layout layout;
    std::vector<std::byte> image;
    std::vector<pe::import_module> imports;
    std::vector<pe::range> compared;
    std::string problem;
};

expected_image read_expected(const std::vector<std::byte>& file, std::uint64_t base) {
    expected_image e;
    e.problem = pe::read_layout(file, e.layout);
    if (e.problem.empty()) e.problem = pe::load_image(e.layout, reader_of(file), e.image);
    if (e.problem.empty()) e.problem = pe::list_imports(e.layout, e.image, e.imports);
    if (e.problem.empty())
        e.problem =
            pe::compared_ranges(e.layout, pe::loader_written(e.layout, e.image, e.imports), e.compared);
    if (e.problem.empty()) e.problem = pe::relocate(e.layout, e.image, base);
    return e;
}

TEST(pe_layout, reads_the_sections_and_directories_of_a_64_bit_image) {
    const pe_builder b = sample_image();
    pe::layout layout;
    ASSERT_EQ(pe::read_layout(b.file(), layout), "");
    EXPECT_EQ(layout.image_base, b.image_base);
    EXPECT_EQ(layout.size_of_image, b.size_of_image);
    EXPECT_EQ(layout.size_of_headers, pe_builder::headers_size);
    ASSERT_EQ(layout.sections.size(), 4u);
    EXPECT_EQ(layout.sections[1].name, ".rdata");
    EXPECT_EQ(layout.sections[1].file_offset, b.file_offset(1));
    EXPECT_TRUE(layout.sections[2].writable());
    EXPECT_EQ(layout.entry(pe::directory::delay_imports), (pe::range{0x2240, 32}));
    EXPECT_EQ(layout.place_of(0x10), "the headers");
    EXPECT_EQ(layout.place_of(0x2010), "section .rdata");
}

TEST(pe_layout, refuses_headers_it_cannot_trust_to_describe_an_image) {
    // Each case makes a file: the sample with one value of its headers
    // changed, or the sample built with a section moved.
    const auto with = [](std::uint32_t at, auto value) {
        return [at, value] {
            std::vector<std::byte> file = sample_image().file();
            pe::bytes::write(std::span<std::byte>(file), at, value);
            return file;
        };
    };
    const auto built = [](auto change) {
        return [change] {
            pe_builder b = sample_image();
            change(b);
            return b.file();
        };
    };
    struct header_case {
        const char* what;
        std::function<std::vector<std::byte>()> file;
    };
    const header_case cases[] = {
        {"no MZ", with(0, std::uint16_t{0x1234})},
        {"no PE signature", with(pe_builder::lfanew, std::uint32_t{0x12345678})},
        {"a 32-bit image", with(pe_builder::optional_at, std::uint16_t{0x10B})},
        {"headers beyond the file", with(0x3C, std::uint32_t{0xFFFFFF00})},
        {"no sections", with(pe_builder::lfanew + 6, std::uint16_t{0})},
        {"a section table beyond the headers", with(pe_builder::optional_at + 60, std::uint32_t{0x100})},
        {"more directories than the header holds", with(pe_builder::optional_at + 108, std::uint32_t{17})},
        {"an image larger than any library", with(pe_builder::optional_at + 56, std::uint32_t{0x80000000})},
        {"overlapping sections", built([](pe_builder& b) { b.sections[1].rva = 0x1100; })},
        {"a section beyond the image's end",
         built([](pe_builder& b) { b.sections[3].virtual_size = 0xD000; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pe::layout layout;
        EXPECT_NE(pe::read_layout(c.file(), layout), "");
    }
}

// The import slots in a writable section, where MinGW's linker puts them, and
// in a read-only one, where MSVC's does: there only the loader's places keep
// the bound slots from being compared.
TEST(pe_image, a_module_mapped_from_the_file_matches_whatever_the_loader_wrote) {
    for (const bool slots_read_only : {false, true}) {
        SCOPED_TRACE(slots_read_only ? "slots read-only" : "slots writable");
        const pe_builder b = sample_image(slots_read_only ? testing::read_only : testing::read_write);
        for (const std::uint64_t base : {b.image_base, other_base}) {
            SCOPED_TRACE(base == b.image_base ? "at its own base" : "relocated");
            const expected_image e = read_expected(b.file(), base);
            ASSERT_EQ(e.problem, "");
            const std::vector<std::byte> mapped = mapped_by_loader(b, base, !slots_read_only);
            EXPECT_EQ(pe::first_difference(e.image, mapped.data(), e.compared), std::nullopt);
        }
    }
}

TEST(pe_image, a_change_to_the_headers_or_a_read_only_section_is_found_and_the_loaders_places_are_not) {
    const pe_builder b = sample_image();
    const expected_image e = read_expected(b.file(), other_base);
    ASSERT_EQ(e.problem, "");
    struct change_case {
        const char* what;
        std::uint32_t rva;
        bool found;
    };
    const change_case cases[] = {
        {"code", 0x1042, true},
        {"read-only data", 0x2020, true},
        {"the relocated pointer's top byte", pointer_at + 7, true},
        {"an import name", 0x2190, true},
        {"the relocation table", 0x4008, true},
        {"the header's timestamp", pe_builder::lfanew + 8, true},
        {"a section header", pe_builder::optional_at + 240 + 40 + 36, true},
        {"unused read-only data", 0x23F0, true},
        {"a read-only section's zero fill past its file data", 0x4280, true},
        {"the ImageBase field", pe_builder::optional_at + 24 + 3, false},
        {"an import slot", 0x3008, false},
        {"the control-flow-guard pointer", cfg_slot + 2, false},
        {"the TLS index", tls_index, false},
        {"a writable section", 0x3180, false},
        {"the delay-load handle", 0x3040, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::byte> mapped = mapped_by_loader(b, other_base);
        mapped[c.rva] ^= std::byte{0x5A};
        const auto difference = pe::first_difference(e.image, mapped.data(), e.compared);
        if (c.found)
            EXPECT_EQ(difference, c.rva);
        else
            EXPECT_EQ(difference, std::nullopt);
    }
}

TEST(pe_image, an_image_not_relocated_to_the_modules_base_differs_at_the_fixups) {
    const pe_builder b = sample_image();
    const expected_image e = read_expected(b.file(), b.image_base);
    ASSERT_EQ(e.problem, "");
    const std::vector<std::byte> mapped = mapped_by_loader(b, other_base);
    const auto difference = pe::first_difference(e.image, mapped.data(), e.compared);
    ASSERT_TRUE(difference.has_value());
    EXPECT_GE(*difference, pointer_at);
    EXPECT_LT(*difference, pointer_at + 8);
}

TEST(pe_image, relocations_it_cannot_apply_are_refused) {
    struct relocation_case {
        const char* what;
        std::function<void(pe_builder&)> spoil;
    };
    const relocation_case cases[] = {
        {"an unknown type", [](pe_builder& b) { b.put<std::uint16_t>(0x4008, 0x5010); }},
        {"a block shorter than its header", [](pe_builder& b) { b.put<std::uint32_t>(0x4004, 4); }},
        {"a block beyond the table", [](pe_builder& b) { b.put<std::uint32_t>(0x4004, 0x40); }},
        {"a fixup beyond the image", [](pe_builder& b) { b.put<std::uint32_t>(0x4000, 0xFFFF000); }},
        {"a table beyond the image",
         [](pe_builder& b) {
             b.set_directory(pe::directory::base_relocations, {0xFFF0, 0x100});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pe_builder b = sample_image();
        c.spoil(b);
        EXPECT_NE(read_expected(b.file(), other_base).problem, "");
        // Where no relocation is needed, none is read.
        EXPECT_EQ(read_expected(b.file(), b.image_base).problem, "");
    }
}

TEST(pe_image, an_unreadable_section_that_holds_file_data_cannot_be_compared) {
    pe_builder b = sample_image();
    b.add({".hidden", 0x5000, testing::no_access, std::vector<std::byte>(0x10)});
    EXPECT_NE(read_expected(b.file(), other_base).problem, "");
    b.sections.back().data.clear();
    b.sections.back().virtual_size = 0x100;  // nothing from the file: nothing to compare
    EXPECT_EQ(read_expected(b.file(), other_base).problem, "");
}

TEST(pe_imports, lists_imports_and_delay_loaded_imports_with_the_slots_the_loader_fills) {
    struct descriptor_case {
        const char* what;
        bool address_based;  // a delay-load descriptor of old linkers
    };
    for (const descriptor_case c : {descriptor_case{"offsets", false}, descriptor_case{"addresses", true}}) {
        SCOPED_TRACE(c.what);
        pe_builder b = sample_image();
        if (c.address_based) {
            b.put<std::uint32_t>(0x2240, 0);
            for (const std::uint32_t field : {0x2244u, 0x2248u, 0x224Cu, 0x2250u}) {
                std::uint32_t rva = 0;
                for (const auto& s : b.sections)
                    if (field >= s.rva && field - s.rva < s.data.size())
                        pe::bytes::read(std::span<const std::byte>(s.data), field - s.rva, rva);
                b.put<std::uint32_t>(field, static_cast<std::uint32_t>(rva + 0x10000000));
            }
            b.image_base = 0x10000000;
        }
        const expected_image e = read_expected(b.file(), other_base);
        ASSERT_EQ(e.problem, "");
        ASSERT_EQ(e.imports.size(), 3u);
        EXPECT_EQ(e.imports[0].name, "KERNEL32.dll");
        EXPECT_EQ(e.imports[0].slots, (pe::range{0x3000, 16}));
        EXPECT_FALSE(e.imports[0].delayed);
        EXPECT_EQ(e.imports[1].name, "qvhelper.dll");
        EXPECT_EQ(e.imports[1].slots, (pe::range{0x3020, 8}));
        EXPECT_EQ(e.imports[2].name, "delayed.dll");
        EXPECT_TRUE(e.imports[2].delayed);
        EXPECT_EQ(e.imports[2].slots, (pe::range{0x3048, 8}));
        EXPECT_EQ(e.imports[2].handle_slot, 0x3040u);
    }
}

TEST(pe_imports, refuses_names_the_loader_would_search_for_and_tables_without_an_end) {
    struct import_case {
        const char* what;
        std::function<void(pe_builder&)> spoil;
    };
    const import_case cases[] = {
        {"a name with a folder", [](pe_builder& b) { b.put_text(0x2190, "..\\evil.dll"); }},
        {"a name with a drive", [](pe_builder& b) { b.put_text(0x2190, "C:evil.dll"); }},
        {"an empty name", [](pe_builder& b) { b.put_text(0x2190, ""); }},
        {"a name beyond the image", [](pe_builder& b) { b.put<std::uint32_t>(0x2100 + 12, 0xFFFFF0); }},
        {"slots beyond the image", [](pe_builder& b) { b.put<std::uint32_t>(0x2100 + 16, 0xFFFC); }},
        {"a directory that runs past the image's end",
         [](pe_builder& b) {
             b.set_directory(pe::directory::imports, {0xFFF6, 20});
         }},
        {"a delay-load address below the image base", [](pe_builder& b) { b.put<std::uint32_t>(0x2240, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pe_builder b = sample_image();
        c.spoil(b);
        EXPECT_NE(read_expected(b.file(), other_base).problem, "");
    }
}

}  // namespace
}  // namespace splitrun
