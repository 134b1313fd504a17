#pragma once
// The number is kept in a thread-local index of the system's (MinGW's
// thread_local goes through its emulation, two calls that cost about 30 ns
// each under Wine). The system keeps the first 64 indexes in the thread's own
// block, where TlsGetValue reads them: read there, the number costs a load and
// no call, and the thread's last error, which TlsGetValue clears, is left
// alone. Later indexes, and the first call on a thread, go out of line.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace splitrun {

namespace thread_slot_detail {

// Where the 64 slots begin in a 64-bit thread's block (thread_slot_win.cpp
// holds this to the system's layout).
inline constexpr std::uintptr_t block_slots_offset = 0x1480;
inline constexpr std::uint32_t slots_in_thread_block = 64;

// The index that holds the number plus one: slots_in_thread_block or more
// until it is allocated, and when it lies beyond the thread's block.
extern std::atomic<std::uint32_t> block_index;

// The number by way of the system: the first call allocates the index, a
// thread's first call gives it its number.
std::size_t number_from_system() noexcept;

inline std::uintptr_t block_slot(std::uint32_t index) noexcept {
    std::uintptr_t value;
    asm("movq %%gs:%c1(,%2,8), %0" : "=r"(value) : "i"(block_slots_offset), "r"(std::uintptr_t{index}));
    return value;
}

}  // namespace thread_slot_detail

inline std::size_t thread_slot_number() noexcept {
    using namespace thread_slot_detail;
    const std::uint32_t index = block_index.load(std::memory_order_relaxed);
    if (index < slots_in_thread_block) [[likely]] {
        if (const std::uintptr_t kept = block_slot(index); kept != 0) [[likely]]
            return kept - 1;
    }
    return number_from_system();
}

}  // namespace splitrun
