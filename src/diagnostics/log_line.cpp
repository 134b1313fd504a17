#include "diagnostics/log_line.hpp"

#include <cstdio>
#include <cstring>

namespace splitrun::diagnostics {

namespace {

// Appends as much of a C string as the limit leaves room for; returns the new length.
std::size_t append_cut(char* line, std::size_t length, const char* piece, std::size_t limit) noexcept {
    if (piece == nullptr) return length;
    const std::size_t room = limit - length;
    const std::size_t count = ::strnlen(piece, room);
    std::memcpy(line + length, piece, count);
    return length + count;
}

}  // namespace

std::size_t format_log_prefix(log_prefix_buffer& prefix, std::uint32_t tick_count,
                              std::uint32_t thread_id) noexcept {
    const int written =
        std::snprintf(prefix, sizeof(prefix), "[%.10lu][%.6lu] x ", static_cast<unsigned long>(tick_count),
                      static_cast<unsigned long>(thread_id));
    // Two 32-bit numbers always fit; the clamp only keeps a failed format from reading past the buffer.
    if (written < 0) {
        prefix[0] = '\0';
        return 0;
    }
    return static_cast<std::size_t>(written) < sizeof(prefix) ? static_cast<std::size_t>(written)
                                                              : sizeof(prefix) - 1;
}

std::size_t compose_log_line(log_line_buffer& line, const char* prefix, const char* tag,
                             const char* text) noexcept {
    std::size_t length = 0;
    length = append_cut(line, length, prefix, log_line_content_limit);
    length = append_cut(line, length, tag, log_line_content_limit);
    length = append_cut(line, length, text, log_line_content_limit);
    line[length++] = '\n';
    line[length] = '\0';
    return length;
}

std::uint8_t log_mask_byte(std::uint32_t log_key) noexcept {
    const unsigned b0 = log_key & 0xFFu;
    const unsigned b1 = (log_key >> 8) & 0xFFu;
    const unsigned b2 = (log_key >> 16) & 0xFFu;
    const unsigned b3 = (log_key >> 24) & 0xFFu;
    return static_cast<std::uint8_t>(b0 + b1 - b2 - b3);
}

std::size_t log_scrambler::scramble(char* text) const noexcept {
    if (!enabled_ || text == nullptr) return 0;
    const std::size_t count = std::strlen(text);
    apply(text, count);
    return count;
}

void log_scrambler::apply(char* bytes, std::size_t count) const noexcept {
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ mask_);
}

}  // namespace splitrun::diagnostics
