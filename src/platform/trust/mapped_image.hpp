#pragma once
// Whether a loaded module maps the file that was checked, judged by what is in
// memory against what the bytes read from the file once, and verified, say
// should be there: never by reading the file again, which another process may
// have rewritten or renamed something over meanwhile.
#include <windows.h>

#include <span>
#include <string>
#include <vector>

#include "platform/pe/pe_image.hpp"

namespace splitrun {

class file_image {
public:
    // Reads the file's bytes: its layout, the image a loader makes of them and
    // its imports. Empty, or what is malformed. Throws std::bad_alloc.
    [[nodiscard]] std::string read(std::span<const std::byte> file);

    // Empty when the module maps this image: its headers and read-only
    // sections hold the file's bytes, relocated to where the module lies,
    // apart from the places the loader writes. Otherwise where it differs.
    // Leaves this image relocated to the module's base.
    [[nodiscard]] std::string compare_with(HMODULE module);

    const std::vector<pe::import_module>& imports() const noexcept { return imports_; }
    std::uint32_t size() const noexcept { return layout_.size_of_image; }

private:
    pe::layout layout_;
    std::vector<std::byte> image_;
    std::vector<pe::import_module> imports_;
    std::vector<pe::range> compared_;
    std::uint64_t based_at_ = 0;  // where image_ is relocated to
};

// True when [start, start + size) is committed, readable memory of the image
// mapped at `module`.
bool is_readable_image_memory(HMODULE module, const void* start, std::size_t size) noexcept;

}  // namespace splitrun
