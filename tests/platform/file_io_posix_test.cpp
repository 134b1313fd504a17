// What only the native build's files do: an open that fails for a reason
// other than a missing file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/file_io.hpp"

namespace splitrun {
namespace {

namespace fs = std::filesystem;

TEST(file_io_posix, a_link_loop_reads_as_failed_not_as_missing) {
    const fs::path loop = fs::temp_directory_path() / ("splitrun-loop-" + std::to_string(::getpid()));
    fs::create_symlink(loop, loop);
    const file_contents contents = read_whole_file(loop.wstring(), 100);
    fs::remove(loop);
    EXPECT_EQ(contents.result, read_result::open_failed);
    EXPECT_EQ(contents.error.code, static_cast<std::uint32_t>(ELOOP));
    EXPECT_EQ(contents.error.path, loop.wstring());
}

}  // namespace
}  // namespace splitrun
