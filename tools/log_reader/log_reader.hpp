#pragma once
// Turns a stored log file back into the text the library composed: the C runtime's text mode stored every
// newline as CR LF (scrambled bytes included), and a non-zero log key XORed every byte with its mask.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace splitrun::log_reader {

// Drops the CR that text mode put before each LF; other CR bytes are kept.
std::string undo_text_mode_line_ends(std::string_view stored);

// What a text-mode read of a file hands over: CR LF becomes LF and a Ctrl-Z byte ends the file.
std::string text_mode_read(std::string_view stored);

// A log key given as its four characters, the first one least significant; nothing for any other length.
std::optional<std::uint32_t> key_from_text(std::string_view four_characters);

// The log key that a trace file gives the library: its key lines applied to the built-in key.
std::uint32_t key_from_trace_file(std::string_view stored_trace_file);

struct decoded_log {
    std::string text;
    bool key_fits = false;  // the header's known text appears after unscrambling
};

// Undoes the line ends and the mask of a log key (0: the log is plain).
decoded_log decode_log(std::string_view stored, std::uint32_t log_key);

}  // namespace splitrun::log_reader
