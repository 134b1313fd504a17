// The length of a host's name, read sixteen bytes at a time from aligned
// blocks: right for every start within a block and every length across
// blocks, blind to the bytes before the name, and never reading into a page
// after the terminating zero.
#include "settings/name_length.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

TEST(name_length, counts_from_every_start_within_a_block_to_every_length) {
    alignas(16) char buffer[96];
    for (std::size_t start = 0; start < 16; ++start) {
        for (std::size_t length = 0; length <= 64; ++length) {
            // Zeros before the name: a block's first bytes that are not the name's must not end it.
            std::memset(buffer, 0, sizeof buffer);
            std::memset(buffer + start, 'n', length);
            for (std::size_t i = start + length + 1; i < sizeof buffer; ++i) buffer[i] = 'x';
            EXPECT_EQ(splitrun::name_length(buffer + start), length) << "start " << start;
        }
    }
}

// Two pages, the second made unreadable: names that end on the first page's
// last byte are measured without touching the second.
class name_at_a_page_end : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        pages_ =
            static_cast<char*>(VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        ASSERT_NE(pages_, nullptr);
        DWORD previous = 0;
        ASSERT_TRUE(VirtualProtect(pages_ + page_, page_, PAGE_NOACCESS, &previous));
#else
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* mapped = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        pages_ = static_cast<char*>(mapped);
        ASSERT_EQ(mprotect(pages_ + page_, page_, PROT_NONE), 0);
#endif
    }
    void TearDown() override {
        if (pages_ == nullptr) return;
#ifdef _WIN32
        VirtualFree(pages_, 0, MEM_RELEASE);
#else
        munmap(pages_, 2 * page_);
#endif
    }

    std::size_t page_ = 0;
    char* pages_ = nullptr;
};

TEST_F(name_at_a_page_end, is_measured_without_reading_the_page_after) {
    char* const end = pages_ + page_;  // the first byte that cannot be read
    for (std::size_t length = 0; length <= 40; ++length) {
        char* const name = end - 1 - length;
        std::memset(name, 's', length);
        end[-1] = '\0';
        EXPECT_EQ(splitrun::name_length(name), length);
    }
}

}  // namespace
