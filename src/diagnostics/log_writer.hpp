#pragma once
// The log writer's platform steps. The process-wide log file lives in log_writer_win.cpp: it opens at load
// when the trace level asks for a file, and writes the footer and closes at unload. write_log_line
// (log.hpp) is implemented there too; the level word it reads is set where the trace file is read.
#include <cstddef>
#include <string>

#include "diagnostics/log_banner.hpp"

namespace splitrun::diagnostics {

// Opens the log file if it is not open and a trace file was found, and writes the header.
void open_log_file() noexcept;

// Writes the header or the footer if the log file is open (not flushed by itself).
void write_log_banner(log_banner_kind kind) noexcept;

// Scrambles NUL-terminated text in place with the process's log key; returns the number of bytes
// scrambled, or 0 when the key is 0 and the text stays plain.
std::size_t scramble_log_text(char* text) noexcept;

// The file version of the module that holds this code (not of the executable) as "a.b.c.d", or the
// empty text when it has none.
std::string module_version_string();

}  // namespace splitrun::diagnostics
