// Through the system's thread-local storage: MinGW's thread_local goes
// through its emulation, two calls that cost about 30 ns each under Wine,
// more than the rest of a cached read.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/system/thread_slot.hpp"

namespace splitrun {

std::size_t thread_slot_number() noexcept {
    static std::atomic<std::size_t> next{0};
    static const DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) return std::hash<DWORD>{}(GetCurrentThreadId());
    // TlsGetValue clears the thread's last error: the host's stays as it was.
    const DWORD host_error = GetLastError();
    auto stored = reinterpret_cast<std::uintptr_t>(TlsGetValue(index));
    if (stored == 0) {
        stored = next.fetch_add(1, std::memory_order_relaxed) + 1;  // 0 means "none yet"
        TlsSetValue(index, reinterpret_cast<void*>(stored));
    }
    SetLastError(host_error);
    return static_cast<std::size_t>(stored - 1);
}

}  // namespace splitrun
