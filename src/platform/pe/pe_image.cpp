#include "platform/pe/pe_image.hpp"

#include <algorithm>
#include <cstring>

#include "platform/pe/pe_bytes.hpp"

namespace splitrun::pe {

namespace {

enum relocation_type : std::uint16_t { absolute = 0, high = 1, low = 2, high_low = 3, dir64 = 10 };

template <typename T>
bool add_at(std::span<std::byte> image, std::uint64_t at, T delta) {
    T value = 0;
    return bytes::read(std::span<const std::byte>(image), at, value) &&
           bytes::write(image, at, static_cast<T>(value + delta));
}

std::string apply(std::span<std::byte> image, std::uint64_t target, std::uint16_t type, std::uint64_t delta) {
    bool done = true;
    switch (type) {
        case absolute:
            break;
        case dir64:
            done = add_at<std::uint64_t>(image, target, delta);
            break;
        case high_low:
            done = add_at<std::uint32_t>(image, target, static_cast<std::uint32_t>(delta));
            break;
        case low:
            done = add_at<std::uint16_t>(image, target, static_cast<std::uint16_t>(delta));
            break;
        case high:
            done = add_at<std::uint16_t>(image, target, static_cast<std::uint16_t>(delta >> 16));
            break;
        default:
            return "a relocation of type " + std::to_string(type) + ", which a 64-bit image does not use";
    }
    return done ? std::string() : "a relocation beyond the image's end";
}

// The image offset of an address the image holds, if it lies inside.
bool rva_of(std::uint64_t address, const layout& file, std::uint32_t& rva) {
    if (address < file.image_base || address - file.image_base >= file.size_of_image) return false;
    rva = static_cast<std::uint32_t>(address - file.image_base);
    return true;
}

// The pointers of the load configuration that the loader fills in (control
// flow guard's check and dispatch functions and their kin, the security
// cookie), by their offsets in the 64-bit structure.
constexpr std::uint32_t loader_filled_pointers[] = {88, 112, 120, 216, 232, 280, 288, 296, 304, 312};
constexpr std::uint32_t tls_index_pointer = 16;

void add_pointed(const layout& file, std::span<const std::byte> image, std::uint64_t pointer_at,
                 std::uint32_t bytes_written, std::vector<range>& out) {
    std::uint64_t address = 0;
    std::uint32_t rva = 0;
    if (bytes::read(image, pointer_at, address) && rva_of(address, file, rva))
        out.push_back({rva, bytes_written});
}

void add_load_config(const layout& file, std::span<const std::byte> image, std::vector<range>& out) {
    const range config = file.entry(directory::load_config);
    std::uint32_t declared = 0;
    if (config.rva == 0 || !bytes::read(image, config.rva, declared)) return;
    for (const std::uint32_t field : loader_filled_pointers)
        if (field + 8 <= declared) add_pointed(file, image, std::uint64_t{config.rva} + field, 8, out);
}

// Cuts `removed` (sorted) out of [start, end) and appends what is left.
void subtract(std::uint64_t start, std::uint64_t end, const std::vector<range>& removed,
              std::vector<range>& out) {
    for (const range& r : removed) {
        if (r.end() <= start || r.rva >= end) continue;
        if (r.rva > start)
            out.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(r.rva - start)});
        start = std::max<std::uint64_t>(start, r.end());
        if (start >= end) return;
    }
    if (start < end)
        out.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)});
}

}  // namespace

std::string load_image(const layout& file, const file_reader& read, std::vector<std::byte>& image) {
    image.assign(file.size_of_image, std::byte{0});
    const std::span<std::byte> bytes(image);
    if (!read(0, bytes.first(file.size_of_headers))) return "the file's headers cannot be read";
    for (const section& s : file.sections)
        if (s.file_bytes() != 0 && !read(s.file_offset, bytes.subspan(s.rva, s.file_bytes())))
            return "section " + s.name + " cannot be read from the file";
    return {};
}

std::string relocate(const layout& file, std::span<std::byte> image, std::uint64_t base) {
    const std::uint64_t delta = base - file.image_base;
    const range table = file.entry(directory::base_relocations);
    if (delta == 0 || table.size == 0) return {};
    if (table.end() > image.size()) return "a relocation table beyond the image's end";
    for (std::uint64_t block = table.rva; block + 8 <= table.end();) {
        std::uint32_t page = 0, block_size = 0;
        bytes::read(std::span<const std::byte>(image), block, page);
        bytes::read(std::span<const std::byte>(image), block + 4, block_size);
        if (block_size < 8 || block + block_size > table.end()) return "a malformed relocation block";
        for (std::uint64_t at = block + 8; at + 2 <= block + block_size; at += 2) {
            std::uint16_t entry = 0;
            bytes::read(std::span<const std::byte>(image), at, entry);
            const std::uint64_t target = std::uint64_t{page} + (entry & 0x0FFF);
            if (std::string problem = apply(image, target, static_cast<std::uint16_t>(entry >> 12), delta);
                !problem.empty())
                return problem;
        }
        block += block_size;
    }
    return {};
}

std::vector<range> loader_written(const layout& file, std::span<const std::byte> image,
                                  const std::vector<import_module>& imports) {
    std::vector<range> out{{file.image_base_field, 8}, file.entry(directory::import_address_table)};
    for (const import_module& module : imports) {
        out.push_back(module.slots);
        if (module.handle_slot != 0) out.push_back({module.handle_slot, 8});
    }
    add_load_config(file, image, out);
    if (const range tls = file.entry(directory::tls); tls.rva != 0)
        add_pointed(file, image, std::uint64_t{tls.rva} + tls_index_pointer, 4, out);
    return out;
}

std::string compared_ranges(const layout& file, std::vector<range> written, std::vector<range>& out) {
    std::erase_if(written, [](const range& r) { return r.size == 0; });
    std::sort(written.begin(), written.end(), [](const range& a, const range& b) { return a.rva < b.rva; });
    out.clear();
    subtract(0, file.size_of_headers, written, out);
    for (const section& s : file.sections) {
        if (s.writable() || s.extent() == 0) continue;
        if (!s.readable()) {
            if (s.file_bytes() == 0) continue;
            return "section " + s.name + " holds file data but cannot be read";
        }
        subtract(s.rva, std::uint64_t{s.rva} + s.extent(), written, out);
    }
    return {};
}

std::optional<std::uint32_t> first_difference(std::span<const std::byte> expected, const std::byte* mapped,
                                              const std::vector<range>& ranges) noexcept {
    for (const range& r : ranges) {
        if (r.end() > expected.size()) return r.rva;
        const std::byte* want = expected.data() + r.rva;
        const std::byte* have = mapped + r.rva;
        if (std::memcmp(want, have, r.size) == 0) continue;
        for (std::uint32_t i = 0; i < r.size; ++i)
            if (want[i] != have[i]) return r.rva + i;
    }
    return std::nullopt;
}

}  // namespace splitrun::pe
