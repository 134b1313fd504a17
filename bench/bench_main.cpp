// Prints the cost of the library's main operations, each beside its floor:
// the least work the operation must do, written here independently of the
// library's code and measured in the same run, its samples interleaved with
// the operation's. Figures only; nothing is asserted.
//
//   splitrun-bench [platform]          the table, then the chart's points
//   splitrun-bench --peak-child ...    one peak-memory figure (run by the table)
//   splitrun-bench --repeat update|load N [BYTES]   an update or load of a BYTES answer
//                                   (10 MB unless given) N times, for a profiler
#include <cstdio>
#include <string>

#include "bench_measure.hpp"
#include "bench_suites.hpp"

namespace {

// What each floor does; the code is in the bench_*.cpp files beside this one.
constexpr const char* floors_legend =
    "Floors. get_value: an uncontended lock, a lookup in a plain std::unordered_map of value texts made "
    "beforehand, the text copied with its known length (Assign(data, length)). get_values: the lock, then "
    "two "
    "fresh strings for each pre-made name and text, handed to the visitor. Update: the answer parsed once, "
    "the storage document built around the parsed settings and ids (moved, not copied), serialised once and "
    "written durably with plain system calls (write, flush, replace). Load at start: the storage file read "
    "in one read of its size, an attempt to open the configuration file, one parse. Log on: prefix, tag and "
    "text formatted into one stack buffer (fmt::format_to_n), cut, masked. Log off: one integer read. "
    "Publication: every listener called with each name and value text made beforehand. Typed read of a "
    "missing setting: a typed read of a setting that is there. Answer reader: one plain "
    "nlohmann::json::parse of the same envelope.";

}  // namespace

int main(int argc, char** argv) {
    using namespace splitrun::bench;
    if (is_peak_child(argc, argv)) return run_peak_child(argv);
    if (is_repeat_run(argc, argv)) return run_repeated(argv);
    const std::string platform = argc > 1 ? argv[1] : "native";
    std::fprintf(stderr, "splitrun benchmarks, %s (figures only)\n", platform.c_str());
    // First, while the process is small: it starts the fresh processes.
    const std::string peak_table = bench_peak_memory();
    bench_reads();
    bench_typed_reads();
    bench_files();
    bench_answer_reader();
    bench_logging();
    std::fprintf(stderr, "  measuring the chart's points\n");
    chart_reads();
    chart_updates();
    print_rows({floors_legend, peak_table});
    print_points(platform);
    return 0;
}
