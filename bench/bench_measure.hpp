#pragma once
// Timing of an operation beside its floor, and the table and chart figures
// they end up in. Figures only; nothing is asserted.
#include <functional>
#include <string>
#include <vector>

namespace splitrun::bench {

struct paired_figures {
    double operation_ns;
    double floor_ns;
};

struct pacing {
    int calls_per_sample;
    int samples;
};

// Median nanoseconds per call of the operation and of its floor. Their
// samples alternate, so that a change of the machine's speed during the run
// (another build, a frequency step) falls on both alike.
paired_figures measure_pair(const std::function<void()>& operation, const std::function<void()>& floor,
                            pacing pace);

// A pace for an operation on about `bytes` of data: enough calls per sample
// to outlast the clock's resolution, few enough to keep the run short.
pacing pace_for_bytes(double bytes);

// One row of the printed table: the ratio of the operation's time to the
// floor's should stay within `target`; "-" means there is no target.
void add_row(std::string name, paired_figures figures, std::string target);

// One row of the table of waits and concurrency, whose figures are not a
// time per call beside a floor: what was measured, what the same work
// without the library gives where there is such a thing ("-" otherwise),
// the target in words, and whether the measured figure meets it.
void add_wait_row(std::string name, std::string measured, std::string floor, std::string target, bool met);

// "within" or "**over**", the table's mark of a row against its target.
const char* verdict(bool met);

// One point of the chart: an operation's cost at one size.
void add_point(std::string series, std::string axis, double size, paired_figures figures);

// The tables as Markdown, each followed by its notes, then the chart's
// points as "point," lines that the benchmark script sorts out.
void print_rows(const std::vector<std::string>& notes);
void print_wait_rows(const std::vector<std::string>& notes);
void print_points(const std::string& platform);

std::string human_ns(double ns);

}  // namespace splitrun::bench
