#pragma once
// The image a loader makes of a PE file, worked out from the file alone: its
// headers and sections placed as mapped, relocated to where the module lies,
// and the places the loader itself writes, which no file can predict. What is
// left (the headers and the read-only sections) must be byte for byte the
// same in any module mapped from that file.
#include <functional>
#include <optional>

#include "platform/pe/pe_imports.hpp"
#include "platform/pe/pe_layout.hpp"

namespace splitrun::pe {

// Fills `out` with the file's bytes at `offset`; false when the file cannot
// give all of them.
using file_reader = std::function<bool(std::uint64_t offset, std::span<std::byte> out)>;

// The image as mapped at the file's own image base: `image` gets
// size_of_image bytes, the headers and each section's file bytes in place, the
// rest zero. Empty, or what could not be read. Throws std::bad_alloc.
[[nodiscard]] std::string load_image(const layout& file, const file_reader& read,
                                     std::vector<std::byte>& image);

// Applies the image's base relocations for a module that lies at `base`
// instead of the file's image base. Empty, or what is malformed.
[[nodiscard]] std::string relocate(const layout& file, std::span<std::byte> image, std::uint64_t base);

// Where the loader writes into an image it maps: the image base field of the
// headers, the import address tables, the delay-load helper's slots, and the
// pointers of the load configuration and the TLS index that it fills in.
// `image` is as load_image made it (not relocated).
std::vector<range> loader_written(const layout& file, std::span<const std::byte> image,
                                  const std::vector<import_module>& imports);

// What of the image a mapped module must hold exactly: the headers and every
// readable section that is not writable, less the loader's places, sorted and
// disjoint. Writable sections are left out: the module's own code changes
// them as soon as it runs. Empty, or why the image cannot be compared (a
// section holding file data that cannot be read).
[[nodiscard]] std::string compared_ranges(const layout& file, std::vector<range> written,
                                          std::vector<range>& out);

// The first offset in `ranges` at which `mapped` differs from `expected`, if any.
std::optional<std::uint32_t> first_difference(std::span<const std::byte> expected, const std::byte* mapped,
                                              const std::vector<range>& ranges) noexcept;

}  // namespace splitrun::pe
