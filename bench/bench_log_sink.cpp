// The log writer's portable work for the benchmark: a line is composed and
// scrambled as the library does it, then dropped instead of written.
#include <atomic>
#include <cstdint>

#include "diagnostics/log.hpp"
#include "diagnostics/log_line.hpp"

namespace splitrun::bench {
std::atomic<std::uint64_t> bytes_logged{0};
}  // namespace splitrun::bench

namespace splitrun::diagnostics {

std::int32_t trace_level_word = 0;

void write_log_line(std::string_view tag, std::string_view text, log_severity) noexcept {
    static const log_scrambler scrambler(0x676c5671);
    log_prefix_buffer prefix;
    const std::size_t prefix_length = format_log_prefix(prefix, 123456, 4242);
    log_line_buffer line;
    const std::size_t length = compose_log_line(line, std::string_view(prefix, prefix_length), tag, text);
    scrambler.apply(line, length);
    bench::bytes_logged.fetch_add(length, std::memory_order_relaxed);
}

}  // namespace splitrun::diagnostics
