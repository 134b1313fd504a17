// Prints the cost of the library's main operations, each beside its floor:
// the least work the operation must do, written here independently of the
// library's code and measured in the same run, its samples interleaved with
// the operation's; then what a host's reads and destroy wait for while the
// cloud is slow or down, and how reads from many threads fare. Figures
// only; nothing is asserted.
//
//   splitrun-bench [platform]          the tables, then the chart's points
//   splitrun-bench --peaks [platform]  the two tables of peak memory only
//   splitrun-bench platform SUITE...   only the rows of the suites named (peak, reads, typed,
//                                   files, answers, logging, waits, contention, long-run, chart)
//   splitrun-bench --peak-child ...    one peak-memory figure (run by the table)
//   splitrun-bench --creation-child FILE   the first creation of a process and those after it
//   splitrun-bench --long-run          the rows of a host that runs for days alone
//   splitrun-bench --repeat update|load N [BYTES]   an update or load of a BYTES answer
//                                   (10 MB unless given) N times, for a profiler
//   splitrun-bench --repeat values N [COUNT]        get_values over COUNT settings
//                                   (1000 unless given) N times
//   splitrun-bench --repeat value N                 a cached get_value among 1000 settings, N times
//   splitrun-bench --repeat typed N                 read_string of a setting among 2000, N times
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench_measure.hpp"
#include "bench_suites.hpp"

namespace {

// What each floor does; the code is in the bench_*.cpp files beside this one.
constexpr const char* floors_legend =
    "Floors. get_value: an uncontended lock, a lookup in a plain std::unordered_map of value texts made "
    "beforehand, the text copied with its known length (Assign(data, length)). The absl::flat_hash_map "
    "rows (natively, where abseil is installed): the name found in an absl::flat_hash_map of the same "
    "texts, by its own hash, and the text copied the same way, with no lock. get_values: the lock, then "
    "each pre-made name and text copied into two strings that serve the whole visit, handed to the "
    "visitor. Update: the same JSON-RPC answer parsed once (nlohmann::json::parse), the storage document "
    "built around the settings and ids of its result (moved, not copied), serialised once (dump) and "
    "written durably with plain system calls (write, flush, replace, and natively a flush of the folder, "
    "as the library's replacement does). The simdjson row, for reference only, is the physical limit: "
    "simdjson's parse of the same answer, the document written from what it parsed, the same durable "
    "write. Load at start: the storage file read in one read of its size, an attempt to open the "
    "configuration file, one parse. Log on: prefix, tag and text formatted into one stack buffer "
    "(fmt::format_to_n), cut, masked. Log off: one integer read. Publication: every listener called with "
    "each name and value text made beforehand. Typed reads: the lock, a lookup in a plain std::unordered_map "
    "of value texts made beforehand, the text copied into a string kept from read to read, its quotes taken "
    "off into the result once it is seen to hold no backslash; for a missing setting the lookup that fails, "
    "then one of a name that is there with the copy of its text (what tells \"no such name\" from \"nothing "
    "stored\", which share one status), and the default. "
    "Answer reader: one plain nlohmann::json::parse of the same envelope.";

constexpr const char* waits_legend =
    "Waits and concurrency. Each update reads the next of two or three answers that differ in every "
    "value. The slow cloud is the stand-in's answer held back for the time given. The floors of the "
    "reads from many threads look names up in a plain map that never changes, with no lock, while a "
    "thread of the floor's own runs the update floor on the same answers every 100 ms; operation and "
    "floor take turns, a second at a time, and each figure is over two turns. Throughput: reads in 0.3 s "
    "turns, three of each, without updates. The first creation is timed in a fresh process, which loads "
    "nothing before it but splitrun.dll (for Windows). The setter's row: one set_field every 200 us for "
    "5 s while the request thread updates on an interval of 1 ms (back to back) and saves each update. "
    "The rows beside enable_tolva_report: the stand-in event library's Init made to take 500 ms, reads "
    "for as long as the call takes.";

struct suite {
    const char* name;
    void (*run)();
};

void measure_chart() {
    std::fprintf(stderr, "  measuring the chart's points\n");
    splitrun::bench::chart_reads();
    splitrun::bench::chart_updates();
}

// In the order of a whole run; the peak memory comes first, while the process
// is small, since it starts fresh processes.
constexpr suite suites[] = {{"reads", splitrun::bench::bench_reads},
                            {"typed", splitrun::bench::bench_typed_reads},
                            {"files", splitrun::bench::bench_files},
                            {"answers", splitrun::bench::bench_answer_reader},
                            {"logging", splitrun::bench::bench_logging},
                            {"waits", splitrun::bench::bench_waits},
                            {"contention", splitrun::bench::bench_contention},
                            {"long-run", splitrun::bench::bench_long_run},
                            {"chart", measure_chart}};

// Whether a suite runs: every one when none is named.
bool selected(const std::vector<std::string>& names, const char* name) {
    if (names.empty()) return true;
    for (const auto& n : names)
        if (n == name) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace splitrun::bench;
    try {
        if (is_peak_child(argc, argv)) return run_peak_child(argv);
        if (is_creation_child(argc, argv)) return run_creation_child(argv);
        if (argc > 1 && std::string(argv[1]) == "--long-run") {
            bench_long_run();
            print_wait_rows({waits_legend});
            return 0;
        }
        if (is_repeat_run(argc, argv)) return run_repeated(argv);
        const bool peaks_only = argc > 1 && std::string(argv[1]) == "--peaks";
        const int platform_argument = peaks_only ? 2 : 1;
        const std::string platform = argc > platform_argument ? argv[platform_argument] : "native";
        const std::vector<std::string> names(argv + (peaks_only || argc < 2 ? argc : 2), argv + argc);
        for (const auto& name : names) {
            bool known = name == "peak";
            for (const suite& s : suites) known = known || name == s.name;
            if (!known) {
                std::fprintf(stderr, "bench: no suite \"%s\"\n", name.c_str());
                return 2;
            }
        }
        std::fprintf(stderr, "splitrun benchmarks, %s (figures only)\n", platform.c_str());
        // First, while the process is small: it starts the fresh processes.
        const bool peaks = peaks_only || selected(names, "peak");
        const std::string peak_table = peaks ? bench_peak_memory() : std::string();
        const std::string refused_table = peaks ? bench_refused_peaks() : std::string();
        if (peaks_only) {
            std::printf("%s\n\n%s\n", peak_table.c_str(), refused_table.c_str());
            return 0;
        }
        for (const suite& s : suites)
            if (selected(names, s.name)) s.run();
        print_rows({floors_legend, peak_table, refused_table});
        print_wait_rows({waits_legend});
        print_points(platform);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench: %s\n", error.what());
        return 1;
    }
}
