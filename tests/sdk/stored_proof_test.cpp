// The table of proof names that typed reads keep per provider: a miss reads
// it without a lock, so a reader must get a name whole, as it was remembered,
// or learn that there is none, however names of every length change beside it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <splitrun/detail/stored_proof.hpp>
#include <splitrun/testing/fake_settings_provider.hpp>
#include <string>
#include <thread>
#include <vector>

namespace splitrun::testing {
namespace {

using stored_proof::proof_table;

// Each a whole name, distinct in every byte from the others, on both sides
// of the longest name the entries hold in place.
std::vector<std::string> proof_names() {
    const std::size_t longest = proof_table::short_name;
    return {std::string(1, 'a'), std::string(15, 'b'), std::string(longest, 'c'),
            std::string(longest + 1, 'd'), std::string(300, 'e')};
}

TEST(stored_proof, gives_back_each_name_as_remembered_and_none_once_forgotten) {
    proof_table table;
    fake_settings_provider first;
    fake_settings_provider second;
    proof_table::name_buffer name;
    EXPECT_FALSE(table.find(&first, name));
    for (const std::string& remembered : proof_names()) {
        SCOPED_TRACE(remembered.size());
        table.remember(&first, remembered);
        table.remember(&second, "other");
        ASSERT_TRUE(table.find(&first, name));
        EXPECT_EQ(name.c_str(), remembered);
        ASSERT_TRUE(table.find(&second, name));
        EXPECT_STREQ(name.c_str(), "other");
    }
    table.forget(&first);
    EXPECT_FALSE(table.find(&first, name));
    EXPECT_TRUE(table.find(&second, name));
}

TEST(stored_proof, readers_get_whole_names_while_they_change) {
    proof_table table;
    fake_settings_provider provider;
    const std::vector<std::string> names = proof_names();
    std::atomic<bool> done{false};
    std::atomic<int> reading{0};
    std::vector<std::thread> readers;
    std::atomic<long> found{0};
    std::atomic<long> torn{0};
    constexpr int reader_count = 3;
    for (int r = 0; r < reader_count; ++r) {
        readers.emplace_back([&] {
            proof_table::name_buffer name;
            ++reading;
            while (!done) {
                if (!table.find(&provider, name)) continue;
                ++found;
                bool whole = false;
                for (const std::string& each : names) whole = whole || each == name.c_str();
                if (!whole) ++torn;
            }
        });
    }
    // The changes begin once every reader reads, and go on until the readers
    // have found names often enough to have met changes under way (on a
    // loaded machine the readers may start late, or seldom run).
    std::thread writer([&] {
        while (reading < reader_count) std::this_thread::yield();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int round = 0; round < 20000 || (found < 1000 && std::chrono::steady_clock::now() < give_up);
             ++round) {
            if (round % 7 == 6)
                table.forget(&provider);
            else
                table.remember(&provider, names[round % names.size()]);
        }
        done = true;
    });
    writer.join();
    for (std::thread& reader : readers) reader.join();
    EXPECT_GT(found.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace splitrun::testing
