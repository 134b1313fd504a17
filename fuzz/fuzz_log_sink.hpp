#pragma once
// The fuzz targets' log writer: lines are formatted and read, and kept only
// for a target that compares them.
#include <string>
#include <vector>

namespace splitrun::fuzzing {

// Keeps the lines written from now on, as "<tag><text>", until taken.
void keep_log_lines();
std::vector<std::string> take_log_lines();

}  // namespace splitrun::fuzzing
