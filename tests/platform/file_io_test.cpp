// The library's whole-file reads and crash-safe writes, natively and under Wine.
#include "platform/file_io.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

namespace splitrun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path make_folder() {
    std::random_device random;
    const fs::path folder = fs::temp_directory_path() / ("splitrun-file-io-" + std::to_string(random()));
    fs::create_directories(folder);
    return folder;
}

class file_io_test : public ::testing::Test {
protected:
    ~file_io_test() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::set<std::string> names() {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.insert(entry.path().filename().string());
        return found;
    }
    void age(const fs::path& path, std::chrono::seconds by) {
        fs::last_write_time(path, fs::last_write_time(path) - by);
    }

    fs::path folder = make_folder();
    fs::path target = folder / "splitrun_storage.json";
};

TEST_F(file_io_test, reads_whole_files_up_to_the_limit_and_refuses_larger_ones_unread) {
    write(target, "0123456789");
    const file_contents whole = read_whole_file(target.wstring(), 10);
    EXPECT_EQ(whole.result, read_result::read);
    EXPECT_EQ(whole.bytes, "0123456789");

    // Sparse: two gigabytes that cost no disk, and must cost no memory either.
    fs::resize_file(target, 2ULL << 30);
    const file_contents huge = read_whole_file(target.wstring(), 1 << 20);
    EXPECT_EQ(huge.result, read_result::too_large);
    EXPECT_EQ(huge.size, 2ULL << 30);
    EXPECT_TRUE(huge.bytes.empty());

    EXPECT_EQ(read_whole_file((folder / "missing.json").wstring(), 10).result, read_result::open_failed);
}

TEST_F(file_io_test, a_taken_temporary_name_is_retried_and_left_alone) {
    write(target, "old");
    const fs::path taken = folder / "splitrun_storage.json.0000000000000001.tmp";
    write(taken, "someone else's");
    std::vector<unsigned> attempts;
    const auto namer = [&](const std::wstring& path, unsigned attempt) {
        attempts.push_back(attempt);
        return attempt == 0 ? taken.wstring() : default_temporary_name(path, attempt);
    };
    EXPECT_EQ(replace_file_contents(target.wstring(), "new", namer), write_result::written);
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(read(taken), "someone else's");
    EXPECT_EQ(attempts, (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(names(), (std::set<std::string>{"splitrun_storage.json", taken.filename().string()}));
}

TEST_F(file_io_test, a_write_whose_every_name_is_taken_fails_and_keeps_the_target) {
    write(target, "old");
    const fs::path taken = folder / "taken.tmp";
    write(taken, "x");
    const auto always_taken = [&](const std::wstring&, unsigned) { return taken.wstring(); };
    EXPECT_EQ(replace_file_contents(target.wstring(), "new", always_taken), write_result::open_failed);
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(read(taken), "x");
}

TEST_F(file_io_test, default_temporary_names_differ_and_are_recognised) {
    std::set<std::wstring> seen;
    for (unsigned i = 0; i < 1000; ++i) {
        const std::wstring name = default_temporary_name(L"splitrun_storage.json", 0);
        EXPECT_TRUE(is_temporary_of(name, L"splitrun_storage.json"));
        seen.insert(name);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST_F(file_io_test, only_stale_temporaries_of_the_target_are_removed) {
    struct planted {
        const char* name;
        bool old;
        bool removed;
    };
    const planted files[] = {
        {"splitrun_storage.json.0123456789abcdef.tmp", true, true},
        {"splitrun_storage.json.4242.17.tmp", true, true},             // the shape earlier versions wrote
        {"splitrun_storage.json.fedcba9876543210.tmp", false, false},  // may be a write in flight
        {"splitrun_storage.json.0123456789abcdeg.tmp", true, false},   // not a name the library makes
        {"splitrun_storage.json.0123456789abcde.tmp", true, false},
        {"splitrun_storage.json.12.tmp", true, false},
        {"splitrun_storage.json.x.1.tmp", true, false},
        {"splitrun_storage.json.tmp", true, false},
        {"splitrun_config.json.0123456789abcdef.tmp", true, false},
        {"splitrun_storage.json", true, false},
    };
    for (const auto& file : files) {
        write(folder / file.name, "x");
        if (file.old) age(folder / file.name, 3600s);
    }
    // A folder of that name is never removed, however old (Wine cannot age a
    // folder, so there it is only young).
    const fs::path directory = folder / "splitrun_storage.json.1111111111111111.tmp";
    fs::create_directory(directory);
    std::error_code ignored;
    fs::last_write_time(directory, fs::last_write_time(directory) - 3600s, ignored);

    EXPECT_EQ(remove_stale_temporaries(target.wstring(), 60), 2u);
    std::set<std::string> expected = {"splitrun_storage.json.1111111111111111.tmp"};
    for (const auto& file : files)
        if (!file.removed) expected.insert(file.name);
    EXPECT_EQ(names(), expected);
}

}  // namespace
}  // namespace splitrun
