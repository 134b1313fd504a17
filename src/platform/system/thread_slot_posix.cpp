#include <atomic>

#include "platform/system/thread_slot.hpp"

namespace splitrun {

std::size_t thread_slot_number() noexcept {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t number = next.fetch_add(1, std::memory_order_relaxed);
    return number;
}

}  // namespace splitrun
