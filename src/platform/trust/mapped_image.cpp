#include "platform/trust/mapped_image.hpp"

#include <algorithm>
#include <cstdio>

namespace splitrun {

namespace {

constexpr DWORD readable_protections = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                       PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

bool is_readable_image_memory(HMODULE module, const void* start, std::size_t size) noexcept {
    const auto* at = static_cast<const std::byte*>(start);
    const auto* end = at + size;
    while (at < end) {
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(at, &info, sizeof info) == 0) return false;
        if (info.AllocationBase != module || info.State != MEM_COMMIT || info.Type != MEM_IMAGE ||
            (info.Protect & readable_protections) == 0 || (info.Protect & PAGE_GUARD) != 0)
            return false;
        at = static_cast<const std::byte*>(info.BaseAddress) + info.RegionSize;
    }
    return true;
}

std::string file_image::read(std::span<const std::byte> file) {
    if (std::string problem =
            pe::read_layout(file.first(std::min(file.size(), pe::max_header_bytes)), layout_);
        !problem.empty())
        return problem;
    based_at_ = layout_.image_base;
    const pe::file_reader reader = [file](std::uint64_t offset, std::span<std::byte> out) {
        if (offset > file.size() || out.size() > file.size() - offset) return false;
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return true;
    };
    if (std::string problem = pe::load_image(layout_, reader, image_); !problem.empty()) return problem;
    if (std::string problem = pe::list_imports(layout_, image_, imports_); !problem.empty()) return problem;
    return pe::compared_ranges(layout_, pe::loader_written(layout_, image_, imports_), compared_);
}

std::string file_image::compare_with(HMODULE module) {
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    pe::layout placed = layout_;
    placed.image_base = based_at_;
    if (std::string problem = pe::relocate(placed, image_, base); !problem.empty()) return problem;
    based_at_ = base;
    const auto* mapped = reinterpret_cast<const std::byte*>(module);
    for (const pe::range& r : compared_)
        if (!is_readable_image_memory(module, mapped + r.rva, r.size))
            return "the module cannot be read at offset " + hex(r.rva) + " (" + layout_.place_of(r.rva) + ")";
    if (const auto at = pe::first_difference(image_, mapped, compared_))
        return "the module differs from the file at offset " + hex(*at) + " (" + layout_.place_of(*at) + ")";
    return {};
}

}  // namespace splitrun
