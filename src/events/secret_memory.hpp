#pragma once
// Where the memory of key material comes from and goes back to. The library's
// one definition (secret_memory.cpp) is the C runtime's heap. A test program
// may link a definition of its own in its place, which looks at every block
// as it goes back (tests/support/secret_memory_check.cpp): that file defines
// nothing else, so the linker takes it from the library only when the
// program has none.
#include <cstddef>

namespace splitrun {

// `size` zero bytes, or null when they cannot be had.
void* allocate_secret_memory(std::size_t size) noexcept;
// Gives back a block of `size` bytes from allocate_secret_memory, which its
// owner has wiped.
void release_secret_memory(void* block, std::size_t size) noexcept;

}  // namespace splitrun
