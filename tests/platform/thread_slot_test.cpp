// The slot number a reader picks its slot by: its own, and the same each time.
#include "platform/system/thread_slot.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

TEST(thread_slot, each_thread_keeps_a_number_of_its_own) {
    const std::size_t mine = splitrun::thread_slot_number();
    EXPECT_EQ(splitrun::thread_slot_number(), mine);
    constexpr int threads = 8;
    std::vector<std::size_t> numbers(threads);
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i)
        running.emplace_back([&numbers, i] {
            const std::size_t first = splitrun::thread_slot_number();
            numbers[i] = first == splitrun::thread_slot_number() ? first : SIZE_MAX;
        });
    for (auto& thread : running) thread.join();
    std::set<std::size_t> distinct(numbers.begin(), numbers.end());
    distinct.insert(mine);
    EXPECT_EQ(distinct.count(SIZE_MAX), 0u) << "a thread's number changed";
    EXPECT_EQ(distinct.size(), threads + 1u) << "two threads share a number";
}

}  // namespace
