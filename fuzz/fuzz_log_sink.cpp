// Tracing is on during fuzzing so that every log line is formatted; the lines
// themselves are read once (to let the sanitizers check them) and dropped,
// unless a target asked to keep them.
#include "fuzz_log_sink.hpp"

#include <cstdint>
#include <string_view>

#include "diagnostics/log.hpp"

namespace {
volatile std::size_t sink_bytes = 0;
bool keeping = false;
std::vector<std::string> kept;
}  // namespace

namespace splitrun::fuzzing {

void keep_log_lines() {
    keeping = true;
    kept.clear();
}

std::vector<std::string> take_log_lines() {
    keeping = false;
    return std::move(kept);
}

}  // namespace splitrun::fuzzing

namespace splitrun::diagnostics {
std::int32_t trace_level_word = 1;

void write_log_line(std::string_view tag, std::string_view text, log_severity) noexcept {
    std::size_t sum = 0;
    for (const char c : tag) sum += static_cast<unsigned char>(c);
    for (const char c : text) sum += static_cast<unsigned char>(c);
    sink_bytes = sink_bytes + sum;
    if (keeping) kept.push_back(std::string(tag) + std::string(text));
}
}  // namespace splitrun::diagnostics
