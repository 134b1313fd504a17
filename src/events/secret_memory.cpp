#include "events/secret_memory.hpp"

#include <cstdlib>

namespace splitrun {

void* allocate_secret_memory(std::size_t size) noexcept {
    return std::calloc(size, 1);
}

void release_secret_memory(void* block, std::size_t) noexcept {
    std::free(block);
}

}  // namespace splitrun
