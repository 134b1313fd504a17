#pragma once
// Recording stand-in for the platform log writer, linked into unit tests.
#include <cstdint>
#include <string>
#include <vector>

namespace splitrun::testing {

void set_trace_level(std::int32_t level);
// Lines written since the last clear, as "<tag><text>" (no prefix, no newline).
std::vector<std::string> captured_log_lines();
void clear_captured_log();
bool log_contains(const std::string& fragment);

// Sets a trace level for one scope and clears the captured lines on entry.
class scoped_log_capture {
public:
    explicit scoped_log_capture(std::int32_t level = 2) {
        clear_captured_log();
        set_trace_level(level);
    }
    ~scoped_log_capture() { set_trace_level(0); }
    scoped_log_capture(const scoped_log_capture&) = delete;
    scoped_log_capture& operator=(const scoped_log_capture&) = delete;
};

}  // namespace splitrun::testing
