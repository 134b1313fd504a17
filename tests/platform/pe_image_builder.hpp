#pragma once
// Builds small 64-bit PE files for the tests of the PE readers: headers, a
// section table, sections with the given contents and characteristics, and
// data directories. A test writes structures into section data at offsets it
// chooses, and can then play the loader: map the file at another base, fill
// import slots and scribble on writable sections.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pe/pe_bytes.hpp"
#include "platform/pe/pe_layout.hpp"

namespace splitrun::testing {

inline constexpr std::uint32_t code = 0x60000020;       // code, execute, read
inline constexpr std::uint32_t read_only = 0x40000040;  // initialised data, read
inline constexpr std::uint32_t read_write = 0xC0000040;
inline constexpr std::uint32_t no_access = 0x00000040;  // initialised data nobody may read

struct section_plan {
    std::string name;
    std::uint32_t rva = 0;
    std::uint32_t characteristics = read_only;
    std::vector<std::byte> data = std::vector<std::byte>(0x100);
    std::uint32_t virtual_size = 0;  // 0: the data's size
};

class pe_builder {
public:
    static constexpr std::uint32_t headers_size = 0x400;
    static constexpr std::uint32_t lfanew = 0x40;
    static constexpr std::uint32_t optional_at = lfanew + 24;

    std::uint64_t image_base = 0x180000000;
    std::uint32_t size_of_image = 0x10000;
    std::vector<section_plan> sections;
    std::array<pe::range, 16> directories{};

    section_plan& add(section_plan s) { return sections.emplace_back(std::move(s)); }
    void set_directory(pe::directory d, pe::range r) { directories[static_cast<std::size_t>(d)] = r; }

    // Writes into the data of the section that holds `rva`.
    template <typename T>
    void put(std::uint32_t rva, T value) {
        for (section_plan& s : sections)
            if (rva >= s.rva && rva - s.rva < s.data.size()) {
                pe::bytes::write(std::span<std::byte>(s.data), rva - s.rva, value);
                return;
            }
    }
    void put_text(std::uint32_t rva, const std::string& text) {
        for (std::size_t i = 0; i <= text.size(); ++i)
            put<std::uint8_t>(rva + static_cast<std::uint32_t>(i), i < text.size() ? text[i] : 0);
    }

    // Where section `index` lies in the file.
    std::uint32_t file_offset(std::size_t index) const {
        std::uint32_t at = headers_size;
        for (std::size_t i = 0; i < index; ++i)
            at += padded(static_cast<std::uint32_t>(sections[i].data.size()));
        return at;
    }

    std::vector<std::byte> file() const {
        std::vector<std::byte> out(headers_size);
        const std::span<std::byte> bytes(out);
        pe::bytes::write<std::uint16_t>(bytes, 0, 0x5A4D);
        pe::bytes::write<std::uint32_t>(bytes, 0x3C, lfanew);
        pe::bytes::write<std::uint32_t>(bytes, lfanew, 0x4550);
        pe::bytes::write<std::uint16_t>(bytes, lfanew + 4, 0x8664);
        pe::bytes::write<std::uint16_t>(bytes, lfanew + 6, static_cast<std::uint16_t>(sections.size()));
        pe::bytes::write<std::uint16_t>(bytes, lfanew + 20, 240);
        pe::bytes::write<std::uint16_t>(bytes, optional_at, 0x20B);
        pe::bytes::write<std::uint64_t>(bytes, optional_at + 24, image_base);
        pe::bytes::write<std::uint32_t>(bytes, optional_at + 32, 0x1000);
        pe::bytes::write<std::uint32_t>(bytes, optional_at + 36, 0x200);
        pe::bytes::write<std::uint32_t>(bytes, optional_at + 56, size_of_image);
        pe::bytes::write<std::uint32_t>(bytes, optional_at + 60, headers_size);
        pe::bytes::write<std::uint32_t>(bytes, optional_at + 108, 16);
        for (std::size_t i = 0; i < directories.size(); ++i) {
            pe::bytes::write(bytes, optional_at + 112 + 8 * i, directories[i].rva);
            pe::bytes::write(bytes, optional_at + 116 + 8 * i, directories[i].size);
        }
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const section_plan& s = sections[i];
            const std::uint32_t at = optional_at + 240 + 40 * static_cast<std::uint32_t>(i);
            for (std::size_t c = 0; c < s.name.size() && c < 8; ++c)
                out[at + c] = static_cast<std::byte>(s.name[c]);
            const auto raw = static_cast<std::uint32_t>(s.data.size());
            pe::bytes::write(bytes, at + 8, s.virtual_size != 0 ? s.virtual_size : raw);
            pe::bytes::write(bytes, at + 12, s.rva);
            pe::bytes::write(bytes, at + 16, raw);
            pe::bytes::write(bytes, at + 20, raw != 0 ? file_offset(i) : 0u);
            pe::bytes::write(bytes, at + 36, s.characteristics);
        }
        for (const section_plan& s : sections) {
            out.insert(out.end(), s.data.begin(), s.data.end());
            out.resize(out.size() + padded(static_cast<std::uint32_t>(s.data.size())) - s.data.size());
        }
        return out;
    }

private:
    static std::uint32_t padded(std::uint32_t size) { return (size + 0x1FF) & ~0x1FFu; }
};

}  // namespace splitrun::testing
