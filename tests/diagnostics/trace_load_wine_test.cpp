// When and how much of the trace file is read, in children that load splitrun.dll as a host does. The
// library used to read the whole file while it loaded, under the loader lock: a link to a device that
// never ends kept LoadLibrary busy for good, a huge file for seconds.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <splitrun/build_settings.hpp>
#include <string>
#include <vector>

#include "diagnostics/trace_settings.hpp"
#include "wine_harness.hpp"

namespace {

using namespace diag_wine;

fs::path library_path() {
    return own_executable().parent_path() / "splitrun.dll";
}

std::string library_version() {
    namespace settings = splitrun::build_settings;
    return std::to_string(settings::version_major) + "." + std::to_string(settings::version_minor) + "." +
           std::to_string(settings::version_patch) + ".0";
}

fs::path library_log_of(const scenario_host& host, const child_run& run) {
    return log_area(program_data()) / host.exe_name / run_folder_name(run) / "SPLITRUN.log";
}

const std::string plain_file_trace = "SPLITRUN=2\nkey=" + builtin_key_text + "\n";

struct timed_load {
    child_run run;
    double load_ms = -1;
    double first_call_ms = -1;
    double total_ms() const { return load_ms + first_call_ms; }
};

// A child that falls silent for good is given a minute, then ended: it was stuck in LoadLibrary.
timed_load time_load(const scenario_host& host) {
    timed_load timed;
    const fs::path result = host.folder / "times.txt";
    fs::remove(result);
    child_options options;
    options.silence_limit_ms = 60000;
    timed.run = run_child(host.exe, {L"time-load", library_path().wstring(), result.wstring()},
                          neutral_working_folder(), options);
    EXPECT_EQ(timed.run.exit_code, 0u) << host.exe_name;
    EXPECT_EQ(std::sscanf(read_file(result).c_str(), "%lf %lf", &timed.load_ms, &timed.first_call_ms), 2)
        << host.exe_name << " gave no times";
    return timed;
}

// Load times vary with the machine's load: the bound is a generous multiple of a small trace file's, taken
// in the same run as the median of three; a huge file's time is the shorter of two. Reading a 100 MB file
// whole took eight times as long as a small one.
constexpr double allowed_multiple = 4;

TEST(trace_file_at_load, an_endless_or_huge_trace_file_does_not_stall_the_host) {
    const scenario_host small = prepare_host("load_small", plain_file_trace);
    std::vector<double> small_totals;
    for (int i = 0; i < 3; ++i) small_totals.push_back(time_load(small).total_ms());
    std::sort(small_totals.begin(), small_totals.end());
    const double bound = allowed_multiple * small_totals[1];

    const scenario_host endless = prepare_host("load_endless", "");
    make_link("Z:\\dev\\zero", endless.folder / "dbg_trace.ini");
    const timed_load endless_load = time_load(endless);
    EXPECT_LE(endless_load.total_ms(), bound) << "a trace file without end: load " << endless_load.load_ms
                                              << " ms, first call " << endless_load.first_call_ms << " ms";
    EXPECT_FALSE(fs::exists(log_area(program_data()) / endless.exe_name)) << "a device is no trace file";
    remove_tree(endless.folder);  // no link to a device is left for a later cleanup to follow

    // The level and key lines first, then 100 MB of zero bytes.
    const scenario_host huge = prepare_host("load_huge", "");
    write_file(huge.folder / "dbg_trace.ini", plain_file_trace);
    fs::resize_file(huge.folder / "dbg_trace.ini", 100u << 20);
    const timed_load first_huge_load = time_load(huge);
    const timed_load second_huge_load = time_load(huge);
    const timed_load& huge_load =
        first_huge_load.total_ms() < second_huge_load.total_ms() ? first_huge_load : second_huge_load;
    EXPECT_LE(huge_load.total_ms(), bound) << "a 100 MB trace file: load " << huge_load.load_ms
                                           << " ms, first call " << huge_load.first_call_ms << " ms";
    const std::string log = plain_log_text(library_log_of(huge, huge_load.run));
    EXPECT_TRUE(is_one_load(log, library_version()));
    EXPECT_NE(log.find("[SPLITRUN] :: read_trace_file() - dbg_trace.ini is larger than 4096 bytes: only its "
                       "first 4096 bytes were read\n"),
              std::string::npos)
        << log;
    std::printf("load + first call, ms: small %.1f (median of %.1f %.1f %.1f), endless %.1f, 100 MB %.1f\n",
                small_totals[1], small_totals[0], small_totals[1], small_totals[2], endless_load.total_ms(),
                huge_load.total_ms());
}

TEST(trace_file_at_load, is_read_at_the_first_call_once_per_load) {
    // No trace file while the library loads; the child writes one asking for a plain log right after
    // LoadLibrary, and one asking for nothing after the first provider; it frees and loads the library
    // again between two providers.
    const scenario_host host = prepare_host("first_use", "");
    const child_run run = run_child(
        host.exe, {L"trace-after-load", library_path().wstring(), (host.folder / "dbg_trace.ini").wstring()},
        neutral_working_folder());
    ASSERT_EQ(run.exit_code, 0u);
    const fs::path log_file = library_log_of(host, run);
    ASSERT_TRUE(fs::exists(log_file)) << "the trace file was read before the first call";
    const std::string log = plain_log_text(log_file);
    // The library stays loaded, so the log is one load's: one header, and the footer at the process's end.
    EXPECT_TRUE(is_one_load(log, library_version()));
    std::size_t destroyed = 0;
    for (std::size_t at = 0; (at = log.find("Object destroyed\n", at)) != std::string::npos; ++at)
        ++destroyed;
    EXPECT_EQ(destroyed, 2u) << "the trace file was read again:\n" << log;
}

// The place at the drive root is a build setting (SPLITRUN_TRACE_AT_DRIVE_ROOT): a build without it reads
// the file beside the executable only. The child reports where read_trace_file found one.
TEST(trace_file_places, the_drive_root_counts_only_when_the_build_lets_it) {
    using splitrun::diagnostics::trace_file_location;
    const root_trace_file root("SPLITRUN=1\n");
    const struct {
        const char* name;
        bool file_beside_executable;
        const wchar_t* places;
        trace_file_location expected;
    } cases[] = {
        {"the drive root wins", true, L"with-drive-root", trace_file_location::drive_root},
        {"without the drive root, the file beside the executable", true, L"without-drive-root",
         trace_file_location::executable_folder},
        {"without the drive root, none", false, L"without-drive-root", trace_file_location::not_found},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const scenario_host host = prepare_host("places", c.file_beside_executable ? "SPLITRUN=2\n" : "");
        // Working on the system drive, whose root holds the other trace file.
        const child_run run = run_child(host.exe, {L"trace-place", c.places}, host.folder);
        EXPECT_EQ(run.exit_code, static_cast<DWORD>(c.expected));
    }
}

}  // namespace
