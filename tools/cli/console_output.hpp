#pragma once
// Where splitrun-cli writes: results to stdout, messages to stderr prefixed
// with the program's name; both flushed at once, so that a watch's lines and
// messages interleave as they happened.
#include <cstdio>
#include <string>

namespace splitrun::cli {

inline void print_error(const std::string& text) {
    std::fprintf(stderr, "splitrun-cli: %s\n", text.c_str());
    std::fflush(stderr);
}

inline void print_result(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace splitrun::cli
