#pragma once
// Key material's memory as a test program sees it: linking
// secret_memory_check.cpp puts its definitions of allocate_secret_memory and
// release_secret_memory (events/secret_memory.hpp) in place of the library's,
// and every block that goes back is looked at before it is freed.
#include <cstddef>

namespace splitrun::testing::secret_memory {

struct census {
    std::size_t given_back = 0;  // blocks released so far
    std::size_t unwiped = 0;     // of those, blocks that still held a nonzero byte
    std::size_t held = 0;        // blocks allocated and not yet released
};

census taken() noexcept;

}  // namespace splitrun::testing::secret_memory
