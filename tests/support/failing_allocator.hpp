#pragma once
// Fault injection for the allocator, in the manner of SQLite's out-of-memory
// tests: the global operator new of the test program is replaced by one that
// throws std::bad_alloc at the n-th allocation a chosen thread makes after
// arming. Only the throwing forms are counted: the nothrow forms serve code
// that decides itself what a failure means, and the guarded interface string,
// the one user of them here, ends the process by its contract when it cannot
// have storage (both modules of the interface agree on that). Allocations
// marked unchecked (unchecked_allocations.hpp) are neither counted nor
// failed. Linking this
// file replaces the allocator of the whole program, so it goes into programs
// of its own.
#include <cstddef>
#include <thread>

namespace splitrun::testing::allocation_faults {

// The n-th allocation (counting from 1) that `thread` makes from now on fails;
// the others succeed. Only that thread is counted, so that work other threads
// do meanwhile does not move the point of failure.
void arm(std::size_t n, std::thread::id thread = std::this_thread::get_id()) noexcept;
// As arm, counting the allocations of every thread but the caller: for work
// a thread of the code under test does, which the test cannot name in advance.
void arm_other_threads(std::size_t n) noexcept;
void disarm() noexcept;
// Whether the armed failure happened, and how many allocations were counted.
bool fired() noexcept;
std::size_t counted() noexcept;

}  // namespace splitrun::testing::allocation_faults
