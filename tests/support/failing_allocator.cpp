#include "support/failing_allocator.hpp"

#include <atomic>
#include <cstdint>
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

void* allocate(std::size_t size) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}

// Over-aligned blocks are cut from a larger one, whose start is kept just
// before the block: the C runtimes of both platforms free them alike.
void* allocate_aligned(std::size_t size, std::size_t alignment) noexcept {
    if (alignment <= alignof(std::max_align_t)) return allocate(size);
    void* whole = std::malloc(size + alignment + sizeof(void*));
    if (whole == nullptr) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(whole) + sizeof(void*);
    void* block = reinterpret_cast<void*>((start + alignment - 1) & ~(std::uintptr_t{alignment} - 1));
    static_cast<void**>(block)[-1] = whole;
    return block;
}

void free_aligned(void* block, std::size_t alignment) noexcept {
    if (block == nullptr) return;
    std::free(alignment <= alignof(std::max_align_t) ? block : static_cast<void**>(block)[-1]);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    if (should_fail()) throw std::bad_alloc();
    void* block = allocate_aligned(size, alignment);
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

using splitrun::testing::allocation_faults::allocate_aligned;
using splitrun::testing::allocation_faults::allocate_or_throw;
using splitrun::testing::allocation_faults::free_aligned;

void* operator new(std::size_t size) {
    return allocate_or_throw(size, 0);
}
void* operator new[](std::size_t size) {
    return allocate_or_throw(size, 0);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, static_cast<std::size_t>(alignment));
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
void operator delete(void* block, std::align_val_t alignment) noexcept {
    free_aligned(block, static_cast<std::size_t>(alignment));
}
void operator delete[](void* block, std::align_val_t alignment) noexcept {
    free_aligned(block, static_cast<std::size_t>(alignment));
}
void operator delete(void* block, std::size_t, std::align_val_t alignment) noexcept {
    free_aligned(block, static_cast<std::size_t>(alignment));
}
void operator delete[](void* block, std::size_t, std::align_val_t alignment) noexcept {
    free_aligned(block, static_cast<std::size_t>(alignment));
}
void operator delete(void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    free_aligned(block, static_cast<std::size_t>(alignment));
}
void operator delete[](void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    free_aligned(block, static_cast<std::size_t>(alignment));
}
