#pragma once
// The groups of measurements that bench_main runs in turn.
#include <string>

namespace splitrun::bench {

// Rows of the table.
void bench_reads();
void bench_typed_reads();
void bench_files();
void bench_logging();
// The cloud library's answer read into the record that replaces the settings.
void bench_answer_reader();

// Rows of the table of waits and concurrency: reads and a destroy while the
// cloud is slow or down, and reads from many threads.
void bench_waits();
void bench_contention();
// Rows of the same table: creation while another provider exists, a
// setter's wait beside large saves, a read's time-out beside the build of
// the event client.
void bench_long_run();
bool is_creation_child(int argc, char** argv);
int run_creation_child(char** argv);

// The peak memory of a 10 MB update, each figure from a fresh process, as a
// small table of its own.
std::string bench_peak_memory();
// The peak memory of reading answers and storage files that a count refuses,
// each figure from a fresh process, as a table of its own.
std::string bench_refused_peaks();
bool is_peak_child(int argc, char** argv);
int run_peak_child(char** argv);

// For a profiler: an update or load (of a 10 MB answer unless a size is
// given), a get_values (over 1000 settings unless a count is given), a
// cached get_value of 16 bytes among 1000 settings, or a read_string of a
// setting among 2000, repeated, with nothing else.
bool is_repeat_run(int argc, char** argv);
int run_repeated(char** argv);
int repeat_visits(int count, std::size_t settings);
int repeat_cached_reads(int count);
int repeat_typed_reads(int count);

// Points of the chart: cost against value size and against settings count.
void chart_reads();
void chart_updates();

}  // namespace splitrun::bench
