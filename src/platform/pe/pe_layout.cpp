#include "platform/pe/pe_layout.hpp"

#include "platform/pe/pe_bytes.hpp"

namespace splitrun::pe {

namespace {

constexpr std::uint16_t pe32_plus = 0x20B;
constexpr std::size_t max_sections = 96;  // what the Windows loader accepts
constexpr std::uint32_t coff_header_bytes = 20;
constexpr std::uint32_t optional_fixed_bytes = 112;  // up to the data directories
constexpr std::uint32_t section_header_bytes = 40;

std::string section_name(std::span<const std::byte> name) {
    std::string text;
    for (const std::byte b : name) {
        const auto c = std::to_integer<unsigned char>(b);
        if (c == 0) break;
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return text;
}

std::string read_section(std::span<const std::byte> start, std::uint64_t at, section& s) {
    if (!bytes::fits(start.size(), at, section_header_bytes)) return "the section table is cut short";
    s.name = section_name(start.subspan(at, 8));
    bytes::read(start, at + 8, s.virtual_size);
    bytes::read(start, at + 12, s.rva);
    bytes::read(start, at + 16, s.raw_size);
    bytes::read(start, at + 20, s.file_offset);
    bytes::read(start, at + 36, s.characteristics);
    return {};
}

std::string check_sections(const layout& image) {
    std::uint64_t previous_end = image.size_of_headers;
    for (const section& s : image.sections) {
        if (s.rva < previous_end) return "section " + s.name + " overlaps what comes before it";
        previous_end = std::uint64_t{s.rva} + s.extent();
        if (previous_end > image.size_of_image) return "section " + s.name + " lies beyond the image's end";
    }
    return {};
}

}  // namespace

std::string layout::place_of(std::uint32_t rva) const {
    if (rva < size_of_headers) return "the headers";
    for (const section& s : sections)
        if (rva >= s.rva && rva - s.rva < s.extent()) return "section " + s.name;
    return "no section";
}

std::string read_layout(std::span<const std::byte> start, layout& out) {
    out = {};
    std::uint16_t mz = 0;
    std::uint32_t header_at = 0;
    if (!bytes::read(start, 0, mz) || mz != 0x5A4D || !bytes::read(start, 0x3C, header_at))
        return "not an executable image";
    std::uint32_t signature = 0;
    std::uint16_t section_count = 0;
    std::uint16_t optional_size = 0;
    if (!bytes::read(start, header_at, signature) || signature != 0x4550 ||
        !bytes::read(start, std::uint64_t{header_at} + 6, section_count) ||
        !bytes::read(start, std::uint64_t{header_at} + 20, optional_size))
        return "not a PE image";
    const std::uint64_t optional_at = std::uint64_t{header_at} + 4 + coff_header_bytes;
    std::uint16_t magic = 0;
    if (optional_size < optional_fixed_bytes || !bytes::fits(start.size(), optional_at, optional_size) ||
        !bytes::read(start, optional_at, magic) || magic != pe32_plus)
        return "not a 64-bit PE image";
    if (section_count == 0 || section_count > max_sections) return "a section count the loader refuses";

    std::uint32_t directory_count = 0;
    bytes::read(start, optional_at + 24, out.image_base);
    bytes::read(start, optional_at + 56, out.size_of_image);
    bytes::read(start, optional_at + 60, out.size_of_headers);
    bytes::read(start, optional_at + 108, directory_count);
    out.image_base_field = static_cast<std::uint32_t>(optional_at + 24);
    out.checksum_field = static_cast<std::uint32_t>(optional_at + 64);
    if (out.size_of_image == 0 || out.size_of_image > max_image_bytes) return "an image size out of range";
    if (out.size_of_headers > out.size_of_image) return "headers larger than the image";

    const std::uint64_t directories = (optional_size - optional_fixed_bytes) / 8;
    if (directory_count > directories) return "more data directories than the optional header holds";
    for (std::uint32_t i = 0; i < directory_count && i < out.directories.size(); ++i) {
        bytes::read(start, optional_at + optional_fixed_bytes + 8 * i, out.directories[i].rva);
        bytes::read(start, optional_at + optional_fixed_bytes + 8 * i + 4, out.directories[i].size);
    }
    constexpr auto security = static_cast<std::uint32_t>(directory::security);
    if (directory_count > security)
        out.security_entry_field =
            static_cast<std::uint32_t>(optional_at + optional_fixed_bytes + 8 * security);

    const std::uint64_t table_at = optional_at + optional_size;
    if (table_at + std::uint64_t{section_count} * section_header_bytes > out.size_of_headers)
        return "the section table lies beyond the headers";
    out.sections.resize(section_count);
    for (std::size_t i = 0; i < section_count; ++i)
        if (std::string problem = read_section(start, table_at + i * section_header_bytes, out.sections[i]);
            !problem.empty())
            return problem;
    return check_sections(out);
}

}  // namespace splitrun::pe
