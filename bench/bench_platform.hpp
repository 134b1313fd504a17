#pragma once
// What the benchmark needs from the platform, written with the plain system
// calls rather than the library's own file code: the floors of a load and an
// update are the least file work, and they must not share code with what
// they are compared to.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace splitrun::bench {

// The process's peak resident memory so far, in bytes.
std::size_t peak_memory_bytes();

// Runs this program again as a fresh process with the given arguments and
// returns its exit code, or -1 when it could not be started.
int run_fresh_process(const std::vector<std::filesystem::path>& arguments);

// A whole file read the cheapest way: its size asked once, one buffer of
// that size, read straight into it.
struct file_bytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    bool ok = false;
};
file_bytes read_file_once(const std::filesystem::path& path);

// An attempt to open a file for reading, closed again at once; false when
// there is no such file.
bool try_open_file(const std::filesystem::path& path);

// One durable replacement: write a temporary file beside the target, flush
// it to the disk, put it in the target's place (and on POSIX flush the
// folder, which makes the rename durable). False on any failure.
bool write_durably(const std::filesystem::path& target, std::string_view content);

}  // namespace splitrun::bench
