#pragma once
// Marks allocations that stand for another module's allocator: those of the
// libraries a test binds in process, and of the test's own log sink. The
// failing allocator (failing_allocator.hpp) neither counts nor fails them, so
// every failure point it reaches is one of the code under test.
namespace splitrun::testing {

inline constinit thread_local int unchecked_allocation_depth = 0;

class unchecked_allocations {
public:
    unchecked_allocations() noexcept { ++unchecked_allocation_depth; }
    ~unchecked_allocations() { --unchecked_allocation_depth; }
    unchecked_allocations(const unchecked_allocations&) = delete;
    unchecked_allocations& operator=(const unchecked_allocations&) = delete;
};

}  // namespace splitrun::testing
