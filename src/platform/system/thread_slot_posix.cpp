/*
 * Numbers threads from one shared counter; relaxed order is enough, as only the uniqueness of each
 * number matters.
 */
#include <atomic>

#include "platform/system/thread_slot.hpp"

namespace splitrun::thread_slot_detail {

std::size_t first_number() noexcept {
    static std::atomic<std::size_t> next{0};
    const std::size_t number = next.fetch_add(1, std::memory_order_relaxed);
    number_plus_one = number + 1;
    return number;
}

}  // namespace splitrun::thread_slot_detail
