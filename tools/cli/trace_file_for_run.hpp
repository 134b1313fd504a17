#pragma once
// --trace: a dbg_trace.ini beside the program for the length of one run.
//
// splitrun.dll reads its trace file once, while it is being loaded, from the
// root of the current drive or from the folder of the host executable. The CLI
// loads the library itself after it has started, so writing the file beside
// splitrun-cli.exe first and removing it after the library is unloaded gives
// exactly this run a log, with nothing left behind and no drive root touched.
#include <string>

namespace splitrun::cli {

class trace_file_for_run {
public:
    trace_file_for_run() = default;
    trace_file_for_run(const trace_file_for_run&) = delete;
    trace_file_for_run& operator=(const trace_file_for_run&) = delete;
    ~trace_file_for_run();

    // False when the file cannot be written; `message` then says why and what
    // to do by hand. A trace file already in place is left alone and decides
    // the log; `message` then says so and the result is true.
    bool write(int level, std::string& message);

    // Where the library puts a log file (trace levels 2 and 3).
    std::string log_folder_hint() const;

private:
    std::wstring path_;  // set while this object owns a file it wrote
};

}  // namespace splitrun::cli
