#include "log_capture.hpp"

#include <mutex>

#include "diagnostics/log.hpp"
#include "diagnostics/log_hooks.hpp"
#include "diagnostics/log_line.hpp"
#include "diagnostics/log_writer.hpp"
#include "support/unchecked_allocations.hpp"

namespace {
std::mutex g_mutex;
std::vector<std::string> g_lines;
}  // namespace

namespace splitrun::diagnostics {
std::int32_t trace_level_word = 0;

// The recording sink has no trace file: its level is what the test sets.
void start_tracing() noexcept {}

void write_log_line(std::string_view tag, std::string_view text, log_severity severity) noexcept {
    // The line is first made as the library's writer makes it (prefix, cut,
    // newline, mask), in the code under test: a fault-injection run reaches
    // that formatting too, which must not allocate.
    log_prefix_buffer prefix;
    const std::size_t prefix_length = format_log_prefix(prefix, 5, 7);
    log_line_buffer line;
    const std::size_t length = compose_log_line(line, std::string_view(prefix, prefix_length), tag, text);
    offer_to_log_hooks(std::string_view(line, length - 1), severity);
    (void)log_scrambler(0x67724c71).scramble(line);
    // The sink's memory is the test's: a line the library wrote is recorded
    // whatever the failing allocator does to the library meanwhile.
    const testing::unchecked_allocations own;
    try {
        std::lock_guard lock(g_mutex);
        g_lines.emplace_back(std::string(tag) + std::string(text));
    } catch (...) {
    }
}
}  // namespace splitrun::diagnostics

namespace splitrun::testing {
void set_trace_level(std::int32_t level) {
    diagnostics::trace_level_word = level;
}

std::vector<std::string> captured_log_lines() {
    std::lock_guard lock(g_mutex);
    return g_lines;
}

void clear_captured_log() {
    std::lock_guard lock(g_mutex);
    g_lines.clear();
}

bool log_contains(const std::string& fragment) {
    std::lock_guard lock(g_mutex);
    for (const auto& line : g_lines)
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}
}  // namespace splitrun::testing
