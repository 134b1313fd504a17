#include "platform/pe/pe_imports.hpp"

#include <string_view>

#include "platform/pe/pe_bytes.hpp"

namespace splitrun::pe {

namespace {

constexpr std::uint32_t descriptor_bytes = 20;
constexpr std::uint32_t delay_descriptor_bytes = 32;
constexpr std::uint32_t delay_rva_based = 1;
constexpr std::size_t max_name = 255;
constexpr std::size_t max_slots = 1 << 16;

// A module name that the loader looks up by itself: no folder, no device, no wildcard.
std::string read_name(std::span<const std::byte> image, std::uint32_t rva, std::string& name) {
    name.clear();
    constexpr std::string_view refused = "\\/:*?\"<>|";
    for (std::uint64_t at = rva; at < image.size() && name.size() <= max_name; ++at) {
        const auto c = std::to_integer<unsigned char>(image[at]);
        if (c == 0) {
            if (name.empty()) return "an import without a name";
            return {};
        }
        if (c < 0x20 || c >= 0x7F || refused.find(static_cast<char>(c)) != std::string_view::npos)
            return "an import name that is not a plain file name";
        name += static_cast<char>(c);
    }
    return "an import name that does not end inside the image";
}

// The number of 8-byte entries before the table's terminating zero.
std::string count_slots(std::span<const std::byte> image, std::uint32_t rva, std::uint32_t& count) {
    for (count = 0; count < max_slots; ++count) {
        std::uint64_t entry = 0;
        if (!bytes::read(image, std::uint64_t{rva} + 8 * count, entry))
            return "an import table beyond the image";
        if (entry == 0) return {};
    }
    return "an import table without an end";
}

std::string slots_of(std::span<const std::byte> image, std::uint32_t names_rva, std::uint32_t slots_rva,
                     import_module& module) {
    std::uint32_t count = 0;
    if (std::string problem = count_slots(image, names_rva != 0 ? names_rva : slots_rva, count);
        !problem.empty())
        return problem;
    if (slots_rva == 0 || !bytes::fits(image.size(), slots_rva, std::uint64_t{count} * 8))
        return "an import address table beyond the image";
    module.slots = {slots_rva, count * 8};
    return {};
}

std::string list_loaded(std::span<const std::byte> image, std::uint32_t rva,
                        std::vector<import_module>& out) {
    for (std::uint64_t at = rva;; at += descriptor_bytes) {
        std::uint32_t names = 0, name = 0, slots = 0;
        if (!bytes::read(image, at, names) || !bytes::read(image, at + 12, name) ||
            !bytes::read(image, at + 16, slots))
            return "an import directory without an end";
        if (names == 0 && name == 0 && slots == 0) return {};
        import_module module;
        if (std::string problem = read_name(image, name, module.name); !problem.empty()) return problem;
        if (std::string problem = slots_of(image, names, slots, module); !problem.empty()) return problem;
        out.push_back(std::move(module));
    }
}

// Delay-load descriptors of old linkers hold addresses rather than offsets.
bool to_rva(std::uint32_t value, bool rva_based, std::uint64_t image_base, std::uint32_t& rva) {
    if (rva_based || value == 0) {
        rva = value;
        return true;
    }
    if (value < image_base) return false;
    rva = static_cast<std::uint32_t>(value - image_base);
    return true;
}

// Unlike the loader's own import directory, nothing walks this one at load
// time: some linkers end it with a zero descriptor, others only by its size.
std::string list_delayed(std::span<const std::byte> image, range directory, std::uint64_t image_base,
                         std::vector<import_module>& out) {
    for (std::uint64_t at = directory.rva; at + delay_descriptor_bytes <= directory.end();
         at += delay_descriptor_bytes) {
        std::uint32_t fields[5] = {};  // attributes, name, module handle, address table, name table
        for (std::size_t i = 0; i < 5; ++i)
            if (!bytes::read(image, at + 4 * i, fields[i])) return "a delay-load directory without an end";
        if (fields[1] == 0 && fields[3] == 0) return {};
        const bool rva_based = (fields[0] & delay_rva_based) != 0;
        std::uint32_t name = 0, handle = 0, slots = 0, names = 0;
        if (!to_rva(fields[1], rva_based, image_base, name) ||
            !to_rva(fields[2], rva_based, image_base, handle) ||
            !to_rva(fields[3], rva_based, image_base, slots) ||
            !to_rva(fields[4], rva_based, image_base, names))
            return "a delay-load descriptor that points outside the image";
        import_module module;
        module.delayed = true;
        module.handle_slot = handle;
        if (handle != 0 && !bytes::fits(image.size(), handle, 8))
            return "a delay-load handle beyond the image";
        if (std::string problem = read_name(image, name, module.name); !problem.empty()) return problem;
        if (std::string problem = slots_of(image, names, slots, module); !problem.empty()) return problem;
        out.push_back(std::move(module));
    }
    return {};
}

}  // namespace

std::string list_imports(const layout& file, std::span<const std::byte> image,
                         std::vector<import_module>& out) {
    out.clear();
    if (const range loaded = file.entry(directory::imports); loaded.rva != 0 && loaded.size != 0)
        if (std::string problem = list_loaded(image, loaded.rva, out); !problem.empty()) return problem;
    if (const range delayed = file.entry(directory::delay_imports); delayed.rva != 0 && delayed.size != 0)
        return list_delayed(image, delayed, file.image_base, out);
    return {};
}

}  // namespace splitrun::pe
