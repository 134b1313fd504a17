// What the writer produces for each trace file, in children that log through the writer linked into
// this program (see wine_harness.hpp).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/log_line.hpp"
#include "log_reader.hpp"
#include "wine_harness.hpp"

namespace {

using namespace diag_wine;

struct log_scenario {
    const char* name;
    std::string trace_text;
    std::uint32_t log_key;
    bool to_file;
    bool to_debugger;
};

void PrintTo(const log_scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

class log_writer_scenario : public ::testing::TestWithParam<log_scenario> {};

TEST_P(log_writer_scenario, writes_what_the_trace_file_asks) {
    const log_scenario& scenario = GetParam();
    const scenario_host host = prepare_host(scenario.name, scenario.trace_text);
    const child_run run = run_child(host.exe, {L"log"}, neutral_working_folder());
    ASSERT_EQ(run.exit_code, 0u);
    const std::vector<std::string> texts = child_texts(scenario.log_key);

    if (scenario.to_debugger)
        EXPECT_TRUE(debugger_got(run, scenario.log_key, texts));
    else
        EXPECT_TRUE(child_debug_lines(run, scenario.log_key).empty());

    const fs::path exe_logs = log_area(program_data()) / host.exe_name;
    if (!scenario.to_file) {
        EXPECT_FALSE(fs::exists(exe_logs)) << "no log folder may be created";
        return;
    }
    const fs::path log_file = exe_logs / run_folder_name(run) / "SPLITRUN.log";
    ASSERT_TRUE(fs::exists(log_file)) << log_file.string();
    const std::string stored = read_file(log_file);
    const auto decoded = splitrun::log_reader::decode_log(stored, scenario.log_key);
    ASSERT_TRUE(decoded.key_fits);
    EXPECT_TRUE(is_log_of(decoded.text, texts, run.thread_id));
    // Re-encoding the plain text gives the file byte for byte: header, lines and footer share one mask,
    // and every newline went through text mode as a scrambled byte like any other.
    EXPECT_EQ(stored, stored_form(decoded.text, scenario.log_key));
    if (scenario.log_key != 0) {
        EXPECT_FALSE(splitrun::log_reader::decode_log(stored, 0).key_fits);
    }
    const std::size_t long_line = decoded.text.find(std::string(100, 'L'));
    ASSERT_NE(long_line, std::string::npos);
    EXPECT_EQ(decoded.text.find('\n', long_line) + 1 - decoded.text.rfind('\n', long_line) - 1, 8191u);
}

INSTANTIATE_TEST_SUITE_P(
    trace_files, log_writer_scenario,
    ::testing::Values(
        log_scenario{"level1", "SPLITRUN=1\n", key_of(builtin_key_text), false, true},
        log_scenario{"level2_plain", "SPLITRUN=2\nkey=" + builtin_key_text + "\n", 0, true, false},
        log_scenario{"level2_scrambled", "splitrun=2\n", key_of(builtin_key_text), true, false},
        log_scenario{"level3_scrambled", "[trace]\n*=3\n", key_of(builtin_key_text), true, true},
        log_scenario{"level3_plain_key_twice",
                     "SPLITRUN=3\nkey=" + builtin_key_text + "\nkey=" + builtin_key_text + "\n", 0, true,
                     true},
        log_scenario{"level2_other_key", "SPLITRUN=2\nkey=abcd\n", key_of(builtin_key_text) ^ key_of("abcd"),
                     true, false},
        log_scenario{"level12", "SPLITRUN=12\n", key_of(builtin_key_text), false, false},
        log_scenario{"level_reset_by_minus", "SPLITRUN=3\nSPLITRUN=-3\n", key_of(builtin_key_text), false,
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(log_writer_reader, reads_the_key_from_the_trace_file) {
    const std::string trace_text = "SPLITRUN=2\nkey=abcd\n";
    const scenario_host host = prepare_host("reader", trace_text);
    const child_run run = run_child(host.exe, {L"log"}, neutral_working_folder());
    ASSERT_EQ(run.exit_code, 0u);
    const std::string stored =
        read_file(log_area(program_data()) / host.exe_name / run_folder_name(run) / "SPLITRUN.log");
    const std::uint32_t key =
        splitrun::log_reader::key_from_trace_file(read_file(host.folder / "dbg_trace.ini"));
    const auto decoded = splitrun::log_reader::decode_log(stored, key);
    ASSERT_TRUE(decoded.key_fits);
    EXPECT_TRUE(is_log_of(decoded.text, child_texts(key), run.thread_id));
    EXPECT_FALSE(splitrun::log_reader::decode_log(stored, key_of(builtin_key_text)).key_fits);
}

// A file where the executable's log folder belongs keeps the open at the first use from succeeding.
fs::path block_log_folder(const scenario_host& host) {
    const fs::path blocker = log_area(program_data()) / host.exe_name;
    fs::create_directories(blocker.parent_path());
    std::ofstream(blocker) << "not a folder";
    return blocker;
}

TEST(log_writer_deferred_open, first_line_retries_the_open) {
    const scenario_host host = prepare_host("deferred", "SPLITRUN=2\nkey=" + builtin_key_text + "\n");
    const fs::path blocker = block_log_folder(host);
    const child_run run =
        run_child(host.exe, {L"start-unblock-log", blocker.wstring()}, neutral_working_folder());
    ASSERT_EQ(run.exit_code, 0u);
    const fs::path log_file =
        log_area(program_data()) / host.exe_name / run_folder_name(run) / "SPLITRUN.log";
    ASSERT_TRUE(fs::exists(log_file));
    EXPECT_TRUE(is_log_of(plain_log_text(log_file), child_texts(0), run.thread_id));
}

TEST(log_writer_deferred_open, no_further_attempt_after_the_retry_fails) {
    const scenario_host host = prepare_host("deferred_fails", "SPLITRUN=3\nkey=" + builtin_key_text + "\n");
    const fs::path blocker = block_log_folder(host);
    const child_run run =
        run_child(host.exe, {L"log-unblock-log", blocker.wstring()}, neutral_working_folder());
    ASSERT_EQ(run.exit_code, 0u);
    EXPECT_FALSE(fs::exists(blocker)) << "the child removes the blocker before its second round of lines";
    EXPECT_FALSE(fs::exists(log_area(program_data()) / host.exe_name)) << "no later line may open the file";
    const std::vector<std::string> once = child_texts(0);
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_TRUE(debugger_got(run, 0, twice)) << "lines keep going to the debugger";
}

// A user profile or install folder named outside the system's code page (Cyrillic letters under code
// page 1252): the trace file beside the executable is found, and the log goes under the executable's own
// name. Narrow calls would read both names as question marks.
TEST(log_writer_names, a_folder_and_an_executable_named_outside_the_code_page_log_as_named) {
    const fs::path folder =
        program_data().root_path() / "splitrun_diag" / L"\u0414\u043c\u0438\u0442\u0440\u0438\u0439";
    const std::wstring exe_name = L"\u0436\u0443\u0440\u043d\u0430\u043b.exe";
    // Nothing here is a link: the file system's own removal serves (the Unix one would need the names
    // converted).
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(own_executable(), folder / exe_name);
    std::ofstream(folder / "dbg_trace.ini") << "SPLITRUN=3\nkey=" + builtin_key_text + "\n";
    fs::remove_all(log_area(program_data()) / exe_name);

    const child_run run = run_child(folder / exe_name, {L"log"}, neutral_working_folder());
    ASSERT_EQ(run.exit_code, 0u);
    EXPECT_TRUE(debugger_got(run, 0, child_texts(0)));
    const fs::path log_file = log_area(program_data()) / exe_name / run_folder_name(run) / "SPLITRUN.log";
    ASSERT_TRUE(fs::exists(log_file));
    EXPECT_TRUE(is_log_of(plain_log_text(log_file), child_texts(0), run.thread_id));
    fs::remove_all(folder);
}

TEST(log_writer_long_path, opens_no_file_when_the_path_does_not_fit) {
    // The executable's own log folder still fits in 260 characters, its run folder does not.
    const std::string exe_name = std::string(206, 'n') + ".exe";
    const scenario_host host = prepare_host("long", "SPLITRUN=3\nkey=" + builtin_key_text + "\n", exe_name);
    ASSERT_LT(host.exe.string().size(), 260u);
    ASSERT_GT((log_area(program_data()) / exe_name).string().size() + 26, 259u);
    const child_run run = run_child(host.exe, {L"log"}, neutral_working_folder());
    ASSERT_EQ(run.exit_code, 0u);
    const fs::path exe_logs = log_area(program_data()) / exe_name;
    if (fs::exists(exe_logs)) {
        EXPECT_TRUE(fs::is_empty(exe_logs));
    }
    EXPECT_TRUE(debugger_got(run, 0, child_texts(0)));
}

TEST(log_writer_drive_root, root_trace_file_wins_and_picks_the_program_data_folder) {
    // The children's working folder is on the system drive, so "\dbg_trace.ini" is this file.
    const root_trace_file root("SPLITRUN=2\nkey=" + builtin_key_text + "\n");
    {
        SCOPED_TRACE("program-data folder from the environment");
        const scenario_host host = prepare_host("root", "SPLITRUN=1\n");
        const child_run run = run_child(host.exe, {L"log"}, host.folder);
        ASSERT_EQ(run.exit_code, 0u);
        EXPECT_TRUE(child_debug_lines(run, 0).empty()) << "the trace file beside the executable is not read";
        const fs::path log_file =
            log_area(program_data()) / host.exe_name / run_folder_name(run) / "SPLITRUN.log";
        ASSERT_TRUE(fs::exists(log_file));
        EXPECT_TRUE(is_log_of(plain_log_text(log_file), child_texts(0), run.thread_id));
    }
    {
        SCOPED_TRACE("no ProgramData variable: the all-users profile");
        const scenario_host host = prepare_host("root_all_users", "SPLITRUN=1\n");
        const fs::path all_users = fs::path(environment_variable(L"ALLUSERSPROFILE")) / "Application Data";
        ASSERT_FALSE(all_users.empty());
        // Windows keeps "Application Data" there as a link to the profile folder itself; the writer creates
        // only the folders from QVLogging on.
        fs::create_directories(all_users);
        fs::remove_all(log_area(all_users) / host.exe_name);
        const std::wstring environment = environment_with(L"ProgramData", L"");
        child_options options;
        options.environment = &environment;
        const child_run run = run_child(host.exe, {L"log"}, host.folder, options);
        ASSERT_EQ(run.exit_code, 0u);
        const fs::path log_file = log_area(all_users) / host.exe_name / run_folder_name(run) / "SPLITRUN.log";
        ASSERT_TRUE(fs::exists(log_file)) << log_file.string();
        EXPECT_TRUE(is_log_of(plain_log_text(log_file), child_texts(0), run.thread_id));
    }
}

}  // namespace
