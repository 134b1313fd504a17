// The points of a library's check at which a test build of the DLL changes the file, to show that what
// is judged is what was read and verified. This file defines nothing else, so that such a build can link
// its own in its place (tests/fakes/CMakeLists.txt says how); the library's own does nothing.
#include "platform/trust/trusted_library.hpp"

namespace splitrun {

void at_check_point(check_point, const std::wstring&) noexcept {}

}  // namespace splitrun
