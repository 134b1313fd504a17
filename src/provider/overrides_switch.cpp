// Alone in its file, with nothing else defined here: a build that needs the
// other answer (the tests' copy of the library without overrides) links its
// own compilation of this file, and the linker then never takes this one
// from the archive.
#include "provider/overrides_switch.hpp"

#include <splitrun/build_settings.hpp>

namespace splitrun {

bool overrides_are_taken() noexcept {
    return build_settings::overrides_enabled;
}

}  // namespace splitrun
