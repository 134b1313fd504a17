#pragma once
// The modules a PE image imports, at load time and delay-loaded, as its import
// directories name them.
#include "platform/pe/pe_layout.hpp"

namespace splitrun::pe {

struct import_module {
    std::string name;  // as the image names it, a file name without any folder
    range slots;       // the addresses the loader (or the delay-load helper) fills, 8 bytes each
    bool delayed = false;
    std::uint32_t handle_slot = 0;  // delay-loaded: where the helper keeps the module handle, 0 if nowhere
};

// Lists the imports of an image as load_image makes it (not relocated).
// Empty, or what is malformed: a name with a folder in it, a table beyond the
// image's end.
[[nodiscard]] std::string list_imports(const layout& file, std::span<const std::byte> image,
                                       std::vector<import_module>& out);

}  // namespace splitrun::pe
