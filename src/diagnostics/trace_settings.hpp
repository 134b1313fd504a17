#pragma once
// What the trace file "dbg_trace.ini" asks for. The parsing is portable; finding and opening the file is
// the platform's part (get_trace_settings, read_trace_file).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace splitrun::diagnostics {

enum class trace_file_location : std::int32_t {
    drive_root = 0,
    executable_folder = 1,
    not_found = 2,
};

// The built-in log key: the build setting's four characters read as one word in memory order, the first
// character being the least significant byte.
std::uint32_t builtin_log_key() noexcept;

struct trace_settings {
    std::int32_t trace_level = 0;  // bit 0: debugger, bit 1: log file; non-zero: messages are formatted
    std::uint32_t log_key = builtin_log_key();  // 0: plain log text
    diagnostics::trace_file_location trace_file_location = diagnostics::trace_file_location::not_found;
    bool cut_at_read_limit = false;  // the file was longer than trace_file_read_limit
};

// The most of a trace file that is read. A longer one (a link to a device that never ends, a file grown
// to stall the host) is read as its first this many bytes, and the log says so.
inline constexpr std::size_t trace_file_read_limit = 4096;

inline constexpr std::int32_t trace_to_debugger = 1;
inline constexpr std::int32_t trace_to_file = 2;

// The trace file is read through a 512-byte buffer zeroed once before the first read; each read takes at
// most 510 characters of one line, newline included. The buffer is never cleared between reads: a key
// line reads the four bytes after its "=" from it, whatever an earlier, longer line left there.
inline constexpr std::size_t trace_line_buffer_size = 512;
inline constexpr std::size_t trace_line_max_chars = 510;

// The next byte of the trace file (0..255), or a negative value at its end.
using trace_char_source = std::function<int()>;

// The read buffer with the fgets-like step that fills it.
class trace_line_buffer {
public:
    // Reads the next line or line fragment; false at the end of the input.
    bool read_line(const trace_char_source& next_char);
    // The current line as a C string (it ends at its first zero byte, like the library's reads).
    const char* line() const noexcept { return bytes_; }
    // The byte at a position of the buffer; a position past its end reads as 0.
    unsigned char byte_at(std::size_t position) const noexcept;

private:
    char bytes_[trace_line_buffer_size] = {};
};

// Applies one line held in the buffer to the settings (level line, key line, or nothing).
void apply_trace_line(trace_settings& settings, const trace_line_buffer& buffer) noexcept;

// Applies every line of a trace file to the settings; where the file was found is left to the caller.
void apply_trace_file(trace_settings& settings, const trace_char_source& next_char);

// The same over text that is already in memory (as the stream would hand it over: text-mode line ends).
void apply_trace_text(trace_settings& settings, std::string_view text);

// Applies the first bytes of a trace file as they are stored, read as the C runtime's text mode reads
// them (CR LF is one LF, Ctrl-Z ends the text). Of more than trace_file_read_limit bytes only that many
// are applied, and the settings are marked as cut; the caller never needs to read more than one byte past
// the limit.
void apply_trace_file_head(trace_settings& settings, std::string_view stored_bytes);

// The process-wide settings, read once per load at their first use (thread-safe). Platform part.
const trace_settings& get_trace_settings() noexcept;

// Looks for the trace file at the current drive's root (unless the build leaves that place out), then
// beside the executable, and reads it. Reports nothing; whatever it cannot find leaves the initial
// values. Platform part.
trace_settings read_trace_file(bool look_at_drive_root) noexcept;

}  // namespace splitrun::diagnostics
