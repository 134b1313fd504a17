#pragma once
// The layout of a 64-bit PE image as its file's headers give it: where each
// section lies in the file and in the image, and the data directories. Pure
// computation over bytes, so that the checks of a loaded library built on it
// are tested natively as well.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace splitrun::pe {

// A stretch of the image, by its offset from the image's start (its RVA).
struct range {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    std::uint64_t end() const noexcept { return std::uint64_t{rva} + size; }
    bool operator==(const range&) const = default;
};

enum class directory : std::size_t {
    imports = 1,
    security = 4,  // its "RVA" is an offset in the file: the table is not mapped
    base_relocations = 5,
    tls = 9,
    load_config = 10,
    import_address_table = 12,
    delay_imports = 13,
};

inline constexpr std::uint32_t section_readable = 0x40000000;
inline constexpr std::uint32_t section_writable = 0x80000000;

struct section {
    std::string name;
    std::uint32_t rva = 0;
    std::uint32_t virtual_size = 0;
    std::uint32_t file_offset = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t characteristics = 0;

    // How much of the image the section covers (linkers that leave the
    // virtual size 0 mean the raw size), and how much of it the file fills.
    std::uint32_t extent() const noexcept { return virtual_size != 0 ? virtual_size : raw_size; }
    std::uint32_t file_bytes() const noexcept { return raw_size < extent() ? raw_size : extent(); }
    bool writable() const noexcept { return (characteristics & section_writable) != 0; }
    bool readable() const noexcept { return (characteristics & section_readable) != 0; }
};

struct layout {
    std::uint64_t image_base = 0;  // where the image expects to lie, as the file says
    std::uint32_t size_of_image = 0;
    std::uint32_t size_of_headers = 0;
    std::uint32_t image_base_field = 0;  // where ImageBase lies in the headers
    std::uint32_t checksum_field = 0;    // where CheckSum lies in the headers
    // Where the certificate table's directory entry lies in the headers; 0 when the headers hold none.
    std::uint32_t security_entry_field = 0;
    std::array<range, 16> directories{};
    std::vector<section> sections;

    range entry(directory which) const noexcept { return directories[static_cast<std::size_t>(which)]; }
    // "the headers", "section .text", or "no section" for an offset of the image.
    std::string place_of(std::uint32_t rva) const;
};

// Larger images are refused rather than read: no library of the maker comes near.
inline constexpr std::uint32_t max_image_bytes = 1u << 30;
// What read_layout needs at most of the file's start: headers are smaller.
inline constexpr std::size_t max_header_bytes = 64 * 1024;

// Reads the layout from the first bytes of a file (at least its section
// table). Empty when it is a 64-bit PE image whose sections lie in ascending,
// non-overlapping order inside the image; otherwise what is wrong.
[[nodiscard]] std::string read_layout(std::span<const std::byte> start, layout& out);

}  // namespace splitrun::pe
