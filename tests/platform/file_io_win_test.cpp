// What only Windows does: a file held open without sharing, and the host's last error kept by a reader's slot
// number.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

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

std::string text_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Another program holds the target for a while: the replacement is tried
// again over about a second, and lands as soon as the hold ends within it. A
// hold that outlasts the tries fails the replacement and keeps the old file.
// (Windows 10 replaces a target held with delete sharing at once, through a
// POSIX-semantics rename; Wine refuses that rename, so the classic one is
// what waits here.)
TEST(file_io_win, a_target_held_for_a_moment_is_replaced_once_it_is_let_go) {
    using namespace std::chrono_literals;
    const fs::path file =
        fs::temp_directory_path() / ("splitrun-replace-" + std::to_string(GetCurrentProcessId()));
    const struct {
        const char* name;
        DWORD share;  // the holder's sharing
        std::chrono::milliseconds hold;
        bool read_only;
        bool written;
    } cases[] = {
        {"held sharing everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 400ms, false,
         true},
        {"held sharing reads only", FILE_SHARE_READ, 400ms, false, true},
        {"held past the tries", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 1800ms, false, false},
        // Wine replaces a read-only file anyway when it runs as root; Windows
        // needs the attribute ignored, or cleared first.
        {"read-only", 0, 0ms, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << "old";
        if (c.read_only) SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (c.hold.count() > 0) {
            holder = CreateFileW(file.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        }
        // The hold ends its time after the first rename is about to be tried, however long the write
        // and the flush before it took.
        std::promise<void> renaming;
        replace_options options;
        options.before_rename = [&renaming](const std::wstring&) { renaming.set_value(); };
        std::thread release([&] {
            renaming.get_future().wait();
            std::this_thread::sleep_for(c.hold);
            if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
        });
        const write_outcome outcome = replace_file_contents(file.wstring(), "new", options);
        release.join();
        EXPECT_EQ(outcome.result == write_result::written, c.written) << describe(outcome.error);
        EXPECT_EQ(text_of(file), c.written ? "new" : "old");
        EXPECT_EQ(outcome.rename_attempts > 1, c.hold.count() > 0);
        if (!c.written) {
            EXPECT_TRUE(is_momentary(outcome.error)) << describe(outcome.error);
        }
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
            EXPECT_FALSE(is_temporary_of(entry.path().filename().wstring(), file.filename().wstring()))
                << "left behind: " << entry.path();
    }
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove(file);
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
