// Through the system's thread-local storage: MinGW's thread_local goes
// through its emulation, two calls that cost about 30 ns each under Wine,
// more than the rest of a cached read.
#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/system/thread_slot.hpp"

namespace splitrun {

namespace {

// The system keeps the first 64 indexes in the thread's own block, where
// TlsGetValue reads them: read there, a value costs no call, and the thread's
// last error (which TlsGetValue clears) is left alone. Later indexes live
// apart, and take the call.
constexpr DWORD slots_in_thread_block = 64;

// The thread's block, as NtCurrentTeb gives it (whose MinGW form GCC 12
// warns about): its own address, at 0x30 of the block GS points to.
const TEB* thread_block() noexcept {
    const TEB* block = nullptr;
    asm("movq %%gs:0x30, %0" : "=r"(block));
    return block;
}

std::uintptr_t thread_value(DWORD index) noexcept {
    if (index < slots_in_thread_block)
        return reinterpret_cast<std::uintptr_t>(thread_block()->TlsSlots[index]);
    const DWORD host_error = GetLastError();
    const auto value = reinterpret_cast<std::uintptr_t>(TlsGetValue(index));
    SetLastError(host_error);
    return value;
}

}  // namespace

std::size_t thread_slot_number() noexcept {
    static std::atomic<std::size_t> next{0};
    static const DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) return std::hash<DWORD>{}(GetCurrentThreadId());
    std::uintptr_t stored = thread_value(index);
    if (stored == 0) {
        stored = next.fetch_add(1, std::memory_order_relaxed) + 1;  // 0 means "none yet"
        const DWORD host_error = GetLastError();
        TlsSetValue(index, reinterpret_cast<void*>(stored));
        SetLastError(host_error);
    }
    return static_cast<std::size_t>(stored - 1);
}

}  // namespace splitrun
