// What only the native build's files can be made to do: an open that fails
// for a reason other than a missing file, and a write that fails half-way.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files/file_io.hpp"

namespace splitrun {
namespace {

namespace fs = std::filesystem;

TEST(file_io_posix, a_link_loop_reads_as_failed_not_as_missing) {
    const fs::path loop = fs::temp_directory_path() / ("splitrun-loop-" + std::to_string(::getpid()));
    fs::create_symlink(loop, loop);
    const file_contents contents = read_whole_file(loop.wstring(), 100);
    fs::remove(loop);
    EXPECT_EQ(contents.result, read_status::open_failed);
    EXPECT_EQ(contents.error.code, static_cast<std::uint32_t>(ELOOP));
    EXPECT_EQ(contents.error.path, loop.wstring());
}

// A FIFO or a device where a file is expected would block the read or never
// end it: it counts as no file, at once.
TEST(file_io_posix, what_is_no_file_on_a_disk_reads_as_missing_without_blocking) {
    const fs::path folder = fs::temp_directory_path() / ("splitrun-special-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path device = folder / "device";
    fs::create_symlink("/dev/zero", device);
    for (const fs::path& path : {fifo, device}) {
        SCOPED_TRACE(path.string());
        const file_contents contents = read_whole_file(path.wstring(), 100);
        EXPECT_EQ(contents.result, read_status::not_found);
        EXPECT_EQ(contents.error.path, path.wstring());
        EXPECT_NE(contents.error.message.find("not a file on a disk"), std::string::npos);
    }
    fs::remove_all(folder);
}

// As a full disk would: the file size limit makes a write fail part-way
// through the document.
TEST(file_io_posix, a_write_that_fails_half_way_keeps_the_old_file_and_leaves_no_temporary) {
    const fs::path folder = fs::temp_directory_path() / ("splitrun-full-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path target = folder / "splitrun_storage.json";
    std::ofstream(target, std::ios::binary) << "old";

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = 200 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool saw_failure = false;
    const write_outcome outcome = replace_file_contents(target.wstring(), [&](content_sink& sink) {
        for (int i = 0; i < 16 && !sink.failed(); ++i) sink.append(std::string(64 * 1024, 'x'));
        saw_failure = sink.failed();
        return true;
    });
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_TRUE(saw_failure);
    EXPECT_EQ(outcome.result, write_result::write_failed);
    EXPECT_EQ(outcome.error.code, static_cast<std::uint32_t>(EFBIG));
    EXPECT_TRUE(is_temporary_of(fs::path(outcome.error.path).filename().wstring(), L"splitrun_storage.json"));
    std::ostringstream kept;
    kept << std::ifstream(target, std::ios::binary).rdbuf();
    EXPECT_EQ(kept.str(), "old");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 1u);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace splitrun
