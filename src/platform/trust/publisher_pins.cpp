// Alone in its file, with nothing else defined here: a build that needs other
// pins (the tests' pinned copy of the library) links its own compilation of
// this file, and the linker then never takes this one from the archive.
#include "platform/trust/publisher_pins.hpp"

#include <splitrun/build_settings.hpp>

namespace splitrun {

namespace {

constexpr bool is_lowercase_hex(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

constexpr std::string_view pins = build_settings::trusted_publisher_keys;
static_assert(pins.size() % 64 == 0 && is_lowercase_hex(pins),
              "the pinned publisher keys must be SHA-256 hashes of 64 lowercase hex digits each");
}  // namespace

std::string_view pinned_publisher_keys() noexcept {
    return pins;
}

}  // namespace splitrun
