#include "diagnostics/trace_settings.hpp"

#include <cstring>
#include <limits>
#include <splitrun/build_settings.hpp>

namespace splitrun::diagnostics {

namespace {

static_assert(sizeof(build_settings::log_key) == 5, "the log key build setting holds four characters");

constexpr unsigned char ascii_lower(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Case-insensitive comparison of the line's first characters with a lower-case word.
bool begins_with(const char* line, std::string_view lower_word) noexcept {
    for (std::size_t i = 0; i < lower_word.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == 0 || ascii_lower(c) != static_cast<unsigned char>(lower_word[i])) return false;
    }
    return true;
}

// The run of decimal digits at the start; an empty run gives 0. A run too long for the level saturates
// instead of overflowing.
std::int32_t leading_decimal(const char* digits) noexcept {
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (; *digits >= '0' && *digits <= '9'; ++digits) {
        value = value * 10 + (*digits - '0');
        if (value > limit) return static_cast<std::int32_t>(limit);
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::uint32_t builtin_log_key() noexcept {
    std::uint32_t key = 0;
    for (std::size_t i = 0; i < 4; ++i)
        key |= static_cast<std::uint32_t>(static_cast<unsigned char>(build_settings::log_key[i])) << (8 * i);
    return key;
}

bool trace_line_buffer::read_line(const trace_char_source& next_char) {
    std::size_t count = 0;
    while (count < trace_line_max_chars) {
        const int c = next_char();
        if (c < 0) break;
        bytes_[count++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    if (count == 0) return false;
    bytes_[count] = '\0';
    return true;
}

unsigned char trace_line_buffer::byte_at(std::size_t position) const noexcept {
    return position < sizeof(bytes_) ? static_cast<unsigned char>(bytes_[position]) : 0;
}

void apply_trace_line(trace_settings& settings, const trace_line_buffer& buffer) noexcept {
    const char* line = buffer.line();
    if (begins_with(line, "splitrun") || begins_with(line, "*")) {
        if (const char* equals = std::strchr(line, '=')) settings.trace_level = leading_decimal(equals + 1);
        return;
    }
    if (!begins_with(line, "key")) return;
    const char* equals = std::strchr(line, '=');
    if (equals == nullptr || settings.log_key == 0) return;
    // A key shorter than four characters takes the newline, the terminating zero and whatever follows
    // them in the buffer; an "=" in the last positions reads zeros past the buffer's end.
    const auto first = static_cast<std::size_t>(equals - line) + 1;
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i)
        word |= static_cast<std::uint32_t>(buffer.byte_at(first + i)) << (8 * i);
    settings.log_key ^= word;
}

void apply_trace_file(trace_settings& settings, const trace_char_source& next_char) {
    trace_line_buffer buffer;
    while (buffer.read_line(next_char)) apply_trace_line(settings, buffer);
}

void apply_trace_file_head(trace_settings& settings, std::string_view stored_bytes) {
    if (stored_bytes.size() > trace_file_read_limit) {
        settings.cut_at_read_limit = true;
        stored_bytes = stored_bytes.substr(0, trace_file_read_limit);
    }
    std::size_t position = 0;
    apply_trace_file(settings, [&]() -> int {
        if (position >= stored_bytes.size() || stored_bytes[position] == '\x1A') return -1;
        if (stored_bytes[position] == '\r' && position + 1 < stored_bytes.size() &&
            stored_bytes[position + 1] == '\n')
            ++position;
        return static_cast<unsigned char>(stored_bytes[position++]);
    });
}

void apply_trace_text(trace_settings& settings, std::string_view text) {
    std::size_t position = 0;
    apply_trace_file(settings, [&]() -> int {
        if (position >= text.size()) return -1;
        return static_cast<unsigned char>(text[position++]);
    });
}

}  // namespace splitrun::diagnostics
