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

    // The full path of the log file the library writes in this process
    // (trace levels 2 and 3), and whether it is there.
    struct log_file {
        std::wstring path;
        bool exists = false;
    };
    log_file log_file_of_this_run() const;

private:
    std::wstring path_;               // set while this object owns a file it wrote
    bool root_file_decides_ = false;  // a dbg_trace.ini at the drive root was found
};

}  // namespace splitrun::cli
