#pragma once
// The log writer's steps that other files of the library call. The process-wide log file lives in
// log_writer_win.cpp, with write_log_line (log.hpp) and the level word it publishes.
#include <string>

namespace splitrun::diagnostics {

// Reads the trace file, and opens the log file when it asks for one, once per load: at the first exported
// call, or at the first line when that comes earlier. Never while the library loads, under the loader
// lock, where a trace file that does not end would stall the host's LoadLibrary.
void start_tracing() noexcept;

// The file version of the module that holds this code (not of the executable) as "a.b.c.d", or the
// empty text when it has none.
std::string module_version_string();

}  // namespace splitrun::diagnostics
