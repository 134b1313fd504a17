#pragma once
// The number is kept in the thread's own storage. Code of the core is linked
// into the program that runs it, never loaded later, so the variable lies at
// a fixed place in each thread's block and is read there without a call.
#include <cstddef>

namespace splitrun {

namespace thread_slot_detail {

// One more than the thread's number; 0 until the thread first asks.
[[gnu::tls_model("initial-exec")]] inline thread_local std::size_t number_plus_one = 0;

// Gives the thread the next number and keeps it.
std::size_t first_number() noexcept;

}  // namespace thread_slot_detail

inline std::size_t thread_slot_number() noexcept {
    const std::size_t kept = thread_slot_detail::number_plus_one;
    if (kept != 0) [[likely]]
        return kept - 1;
    return thread_slot_detail::first_number();
}

}  // namespace splitrun
