/*
 * Supplies the allocation and release of secret memory for a test program and counts what passes
 * through. Each release checks the block's bytes before freeing it, and taken() reports the
 * totals.
 */
#include "support/secret_memory_check.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "events/secret_memory.hpp"

namespace splitrun::testing::secret_memory {

namespace {

std::atomic<std::size_t> allocated{0};
std::atomic<std::size_t> released{0};
std::atomic<std::size_t> not_wiped{0};

}  // namespace

census taken() noexcept {
    // Read before `allocated`, so a block allocated and released between the two loads can't push
    // the unsigned difference below zero.
    const std::size_t given_back = released.load();
    return {given_back, not_wiped.load(), allocated.load() - given_back};
}

}  // namespace splitrun::testing::secret_memory

namespace splitrun {

void* allocate_secret_memory(std::size_t size) noexcept {
    void* block = std::calloc(size, 1);
    if (block != nullptr) ++testing::secret_memory::allocated;
    return block;
}

void release_secret_memory(void* block, std::size_t size) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(block);
    // Must come before the free; a block counts once however many nonzero bytes remain.
    if (std::any_of(bytes, bytes + size, [](unsigned char byte) { return byte != 0; }))
        ++testing::secret_memory::not_wiped;
    ++testing::secret_memory::released;
    std::free(block);
}

}  // namespace splitrun
