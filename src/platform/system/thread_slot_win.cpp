/*
 * Numbers threads through a TLS index allocated at run time, storing each thread's number plus one
 * in its slot. The index is also published in block_index, and the assertions tie the constants
 * used for direct slot reads to the real TEB layout.
 */
#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/system/thread_slot.hpp"

namespace splitrun::thread_slot_detail {

static_assert(offsetof(TEB, TlsSlots) == block_slots_offset);
static_assert(sizeof(TEB::TlsSlots) / sizeof(TEB::TlsSlots[0]) == slots_in_thread_block);

std::atomic<std::uint32_t> block_index{TLS_OUT_OF_INDEXES};

namespace {

// Allocated once, on the first call of any thread.
DWORD allocated_index() noexcept {
    static const DWORD index = [] {
        const DWORD allocated = TlsAlloc();
        block_index.store(allocated, std::memory_order_relaxed);
        return allocated;
    }();
    return index;
}

std::uintptr_t thread_value(DWORD index) noexcept {
    if (index < slots_in_thread_block) return block_slot(index);
    // TlsGetValue clears the last error on success, so the caller's value is put back.
    const DWORD host_error = GetLastError();
    const auto value = reinterpret_cast<std::uintptr_t>(TlsGetValue(index));
    SetLastError(host_error);
    return value;
}

}  // namespace

std::size_t number_from_system() noexcept {
    static std::atomic<std::size_t> next{0};
    const DWORD index = allocated_index();
    // With no index to be had, the hashed thread id serves: steady for the thread's life, but not
    // counted from 0.
    if (index == TLS_OUT_OF_INDEXES) return std::hash<DWORD>{}(GetCurrentThreadId());
    std::uintptr_t stored = thread_value(index);
    if (stored == 0) {
        // The first thread stores 1 and returns 0.
        stored = next.fetch_add(1, std::memory_order_relaxed) + 1;  // 0 means "none yet"
        const DWORD host_error = GetLastError();
        TlsSetValue(index, reinterpret_cast<void*>(stored));
        SetLastError(host_error);
    }
    return static_cast<std::size_t>(stored - 1);
}

}  // namespace splitrun::thread_slot_detail
