// How splitrun-logread --latest finds the newest log of a host among the run
// folders the library makes, in a folder tree laid out as the library does.
#include "log_folders.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace log_reader = splitrun::log_reader;

TEST(log_folders, run_folder_names) {
    struct name_case {
        const char* name;
        bool is_run_folder;
    };
    const name_case cases[] = {
        {"2024-03-05_07_08_09__0412", true},
        {"2024-03-05_07_08_09__123456", true},
        {"2024-03-05_07_08_09__412", false},
        {"2024-03-05_07_08_09_0412", false},
        {"2024-03-05 07_08_09__0412", false},
        {"2024-03-05_07_08_09__0412x", false},
        {"2024-03-05_07_08_09__0412_1", true},
        {"2024-03-05_07_08_09__0412_12", true},
        {"2024-03-05_07_08_09__0412_", false},
        {"2024-03-05_07_08_09__0412_x", false},
        {"2024-03-05_07_08_09__0412_1_2", false},
        {"notes", false},
        {"", false},
    };
    for (const name_case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(log_reader::is_run_folder_name(row.name), row.is_run_folder);
    }
}

class log_tree : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("splitrun_log_folders_" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path host_folder(const fs::path& program_data) const {
        return program_data / "QVLogging" / "CstLogs" / "host.exe";
    }

    // A run folder with a log whose write time is `age` before now.
    fs::path add_run(const fs::path& program_data, const std::string& run, std::chrono::seconds age,
                     bool with_log = true) {
        const fs::path folder = host_folder(program_data) / run;
        fs::create_directories(folder);
        const fs::path log = folder / log_reader::log_file_name;
        if (with_log) {
            std::ofstream(log) << run;
            fs::last_write_time(log, fs::file_time_type::clock::now() - age);
        }
        return log;
    }

    fs::path root_;
};

TEST_F(log_tree, the_latest_start_wins_over_the_latest_write) {
    const fs::path data = root_ / "ProgramData";
    add_run(data, "2024-03-05_07_08_09__0412", std::chrono::seconds(0));
    const fs::path newest = add_run(data, "2024-03-06_01_00_00__0007", std::chrono::seconds(3600));
    add_run(data, "2024-03-07_00_00_00__0100", std::chrono::seconds(0), false);  // no log in it
    fs::create_directories(host_folder(data) / "2099-01-01_00_00_00");           // not a run folder
    std::ofstream(host_folder(data) / "2099-01-01_00_00_00__0001") << "a file, not a folder";

    EXPECT_EQ(log_reader::newest_log({host_folder(data)}), newest);
}

TEST_F(log_tree, two_runs_in_one_second_go_by_the_write_time) {
    const fs::path data = root_ / "ProgramData";
    const fs::path later = add_run(data, "2024-03-05_07_08_09__0412", std::chrono::seconds(10));
    add_run(data, "2024-03-05_07_08_09__9999", std::chrono::seconds(20));
    EXPECT_EQ(log_reader::newest_log({host_folder(data)}), later);
}

TEST_F(log_tree, a_host_name_is_looked_for_under_every_program_data_root) {
    const fs::path first = root_ / "first";
    const fs::path second = root_ / "second";
    add_run(first, "2024-03-05_07_08_09__0412", std::chrono::seconds(0));
    const fs::path newest = add_run(second, "2024-03-05_08_00_00__0412", std::chrono::seconds(0));
    const auto folders = log_reader::host_log_folders("host.exe", {first, root_ / "missing", second});
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0], host_folder(first));
    EXPECT_EQ(log_reader::newest_log(folders), newest);

    // A folder given as such is taken as the host's log folder.
    EXPECT_EQ(log_reader::host_log_folders(host_folder(first).string(), {second}),
              std::vector<fs::path>{host_folder(first)});
    EXPECT_EQ(log_reader::newest_log({root_ / "missing"}), std::nullopt);
}

}  // namespace
