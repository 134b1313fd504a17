#include "support/failing_allocator.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/unchecked_allocations.hpp"

namespace splitrun::testing::allocation_faults {

namespace {

std::atomic<bool> armed{false};
std::atomic<bool> failure_fired{false};
std::atomic<std::size_t> count{0};
std::atomic<std::size_t> fail_at{0};
std::atomic<std::thread::id> counted_thread{};
std::atomic<bool> count_other_threads{false};

// True when this allocation is the one that must fail.
bool should_fail() noexcept {
    if (!armed.load(std::memory_order_acquire) || unchecked_allocation_depth != 0) return false;
    const bool this_thread = std::this_thread::get_id() == counted_thread.load(std::memory_order_relaxed);
    if (this_thread == count_other_threads.load(std::memory_order_relaxed)) return false;
    if (count.fetch_add(1, std::memory_order_relaxed) + 1 != fail_at.load(std::memory_order_relaxed))
        return false;
    failure_fired.store(true, std::memory_order_relaxed);
    return true;
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* block = nullptr;
    return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    if (should_fail()) throw std::bad_alloc();
    void* block = allocate(size, alignment);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

void arm_for(std::size_t n, std::thread::id thread, bool other_threads) noexcept {
    count.store(0, std::memory_order_relaxed);
    failure_fired.store(false, std::memory_order_relaxed);
    fail_at.store(n, std::memory_order_relaxed);
    counted_thread.store(thread, std::memory_order_relaxed);
    count_other_threads.store(other_threads, std::memory_order_relaxed);
    armed.store(true, std::memory_order_release);
}

void arm(std::size_t n, std::thread::id thread) noexcept {
    arm_for(n, thread, false);
}

void arm_other_threads(std::size_t n) noexcept {
    arm_for(n, std::this_thread::get_id(), true);
}

void disarm() noexcept {
    armed.store(false, std::memory_order_release);
}

bool fired() noexcept {
    return failure_fired.load(std::memory_order_relaxed);
}

std::size_t counted() noexcept {
    return count.load(std::memory_order_relaxed);
}

}  // namespace splitrun::testing::allocation_faults

using splitrun::testing::allocation_faults::allocate;
using splitrun::testing::allocation_faults::allocate_or_throw;

void* operator new(std::size_t size) {
    return allocate_or_throw(size, 0);
}
void* operator new[](std::size_t size) {
    return allocate_or_throw(size, 0);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(block);
}
