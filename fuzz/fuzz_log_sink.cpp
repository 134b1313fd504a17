// Tracing is on during fuzzing so that every log line is formatted; the lines
// themselves are read once (to let the sanitizers check them) and dropped.
#include <cstdint>
#include <cstring>

#include "diagnostics/log.hpp"

namespace {
volatile std::size_t sink_bytes = 0;
}  // namespace

namespace splitrun::diagnostics {
std::int32_t trace_level_word = 1;

void write_log_line(const char* tag, const char* text) noexcept {
    sink_bytes = sink_bytes + std::strlen(tag) + std::strlen(text);
}
}  // namespace splitrun::diagnostics
