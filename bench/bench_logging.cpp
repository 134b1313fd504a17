// The cost of a log message with tracing off and on (the line composed and
// scrambled, then dropped instead of written: no I/O).
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "bench_measure.hpp"
#include "bench_suites.hpp"
#include "diagnostics/log.hpp"

namespace splitrun::bench {

extern std::atomic<std::uint64_t> bytes_logged;

namespace {

constexpr char tag[] = "[SPLITRUN] :: bench() - ";
// What the benchmark's line writer stamps as well. Read through volatile, as
// a tick count and a thread id would be asked for, so that the compiler
// cannot write the floor's digits beforehand.
volatile std::uint32_t tick = 123456;
volatile std::uint32_t thread = 4242;
volatile unsigned char mask = 0xF4;

// Ten or six digits with leading zeros, written from the right.
char* put_digits(char* at, std::uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + digits;
}

// The least a logged line must do: the text formatted into a stack buffer
// (the writer is handed the text, so it exists once on its own), then the
// line composed in another: the prefix written in place, the tag and the
// text of known length copied, cut to the line's limit, the newline added
// and every byte masked.
template <typename... Args>
void log_floor(fmt::format_string<Args...> format, Args&&... args) {
    constexpr std::size_t limit = 8190;
    char text[limit];
    const auto formatted = fmt::format_to_n(text, limit, format, std::forward<Args>(args)...);
    std::size_t text_length = std::min(formatted.size, limit);

    char line[limit + 2];
    char* at = line;
    *at++ = '[';
    at = put_digits(at, tick, 10);
    *at++ = ']';
    *at++ = '[';
    at = put_digits(at, thread, 6);
    std::memcpy(at, "] x ", 4);
    at += 4;
    const std::size_t tag_length = std::strlen(tag);
    std::memcpy(at, tag, tag_length);
    at += tag_length;
    text_length = std::min(text_length, limit - static_cast<std::size_t>(at - line));
    std::memcpy(at, text, text_length);
    at += text_length;
    *at++ = '\n';
    *at = '\0';
    const std::size_t length = static_cast<std::size_t>(at - line);
    const unsigned char line_mask = mask;
    for (std::size_t i = 0; i < length; ++i) line[i] = static_cast<char>(line[i] ^ line_mask);
    bytes_logged.fetch_add(length, std::memory_order_relaxed);
}

}  // namespace

void bench_logging() {
    volatile std::int32_t level_word = 0;
    std::int32_t sink = 0;
    diagnostics::trace_level_word = 0;
    add_row("log_message, tracing off",
            measure_pair([&] { diagnostics::log_message(tag, "value {} of {}", 42, "something"); },
                         [&] { sink += level_word; }, {1000000, 15}),
            "2");
    diagnostics::trace_level_word = 2;
    add_row("log_message, tracing on (formatted, composed, scrambled; no I/O)",
            measure_pair([&] { diagnostics::log_message(tag, "value {} of {}", 42, "something"); },
                         [&] { log_floor("value {} of {}", 42, "something"); }, {100000, 15}),
            "1.5");
    diagnostics::trace_level_word = 0;
}

}  // namespace splitrun::bench
