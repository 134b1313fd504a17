#pragma once
// Where the log file goes. The program-data folder is open to every user, so nothing found there is
// trusted: each folder from QVLogging down is checked through a handle to be a real folder (no link,
// junction or other reparse point) directly inside the one before it, and held so that it cannot be
// swapped; the run folder is made new by this process, with a DACL of its own, and the log file is
// created new inside it.
#include <cstdio>

#include "diagnostics/trace_settings.hpp"

namespace splitrun::diagnostics {

// Builds the folders for the place the trace file was found and returns the new log file as a text-mode
// stream for appending, shared for reading only; null when any step fails (there is then no log file).
std::FILE* create_log_file(trace_file_location where) noexcept;

}  // namespace splitrun::diagnostics
