// What only Windows does: a file held open without sharing, and the host's last error kept by a reader's slot
// number.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "platform/files/file_io.hpp"
#include "platform/system/thread_slot.hpp"

namespace splitrun {
namespace {

namespace fs = std::filesystem;

// As an antivirus or a backup tool holds a file: it is there, but cannot be
// opened, and that must never read as "nothing stored".
TEST(file_io_win, a_file_held_without_sharing_reads_as_failed_not_as_missing) {
    const fs::path file =
        fs::temp_directory_path() / ("splitrun-held-" + std::to_string(GetCurrentProcessId()));
    std::ofstream(file) << "stored";
    const HANDLE holder =
        CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const file_contents held = read_whole_file(file.wstring(), 100);
    CloseHandle(holder);
    const file_contents free = read_whole_file(file.wstring(), 100);
    fs::remove(file);

    EXPECT_EQ(held.result, read_status::open_failed);
    EXPECT_EQ(held.error.code, static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(held.error.path, file.wstring());
    EXPECT_FALSE(held.error.message.empty());
    EXPECT_EQ(free.result, read_status::read);
    EXPECT_EQ(free.bytes, "stored");
}

}  // namespace
}  // namespace splitrun

namespace {

TEST(thread_slot_win, the_hosts_last_error_is_kept) {
    // The host may look at GetLastError after its own call, with one of ours
    // (a cached read) in between.
    SetLastError(1234);
    (void)splitrun::thread_slot_number();
    EXPECT_EQ(GetLastError(), 1234u);
}

}  // namespace
