// The library's whole-file reads and crash-safe writes, natively and under Wine.
#include "platform/files/file_io.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/system/wide_text.hpp"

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
    EXPECT_EQ(whole.result, read_status::read);
    EXPECT_EQ(whole.bytes, "0123456789");

    // Sparse: two gigabytes that cost no disk, and must cost no memory either.
    fs::resize_file(target, 2ULL << 30);
    const file_contents huge = read_whole_file(target.wstring(), 1 << 20);
    EXPECT_EQ(huge.result, read_status::too_large);
    EXPECT_EQ(huge.size, 2ULL << 30);
    EXPECT_TRUE(huge.bytes.empty());
}

// Only a missing file or folder may be taken for "nothing stored": a file that
// is there but could not be read must never look like one that is not.
TEST_F(file_io_test, only_a_missing_file_or_folder_reads_as_not_found) {
    fs::create_directory(folder / "a_folder");
    struct read_case {
        const char* what;
        fs::path path;
        bool not_found;
    };
    const read_case cases[] = {
        {"missing file", folder / "missing.json", true},
        {"missing folder", folder / "no_folder" / "splitrun_storage.json", true},
        {"a folder in the file's place", folder / "a_folder", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const file_contents contents = read_whole_file(c.path.wstring(), 1 << 20);
        EXPECT_EQ(contents.result == read_status::not_found, c.not_found);
        EXPECT_NE(contents.result, read_status::read);
        EXPECT_EQ(contents.error.path, c.path.wstring());
        EXPECT_NE(contents.error.code, 0u);
        EXPECT_FALSE(contents.error.message.empty());
        EXPECT_EQ(contents.error.message.find('\n'), std::string::npos);
    }
}

TEST_F(file_io_test, a_failure_describes_itself_as_path_message_and_code) {
    const fs::path missing = folder / "missing.json";
    const file_contents contents = read_whole_file(missing.wstring(), 10);
    // ENOENT and ERROR_FILE_NOT_FOUND are both 2.
    EXPECT_EQ(describe(contents.error),
              to_utf8(missing.wstring()) + ": " + contents.error.message + " (error 2)");
}

// A document given piece by piece lands whole and in order, whatever the mix
// of small pieces that are gathered and large ones that go out directly.
TEST_F(file_io_test, a_document_written_in_pieces_lands_whole) {
    write(target, "old");
    std::vector<std::string> pieces;
    std::string expected;
    char fill = 'a';
    for (const std::size_t size : {1u, 65535u, 1u, 2u, 70000u, 3u, 65536u, 0u, 131072u, 5u}) {
        pieces.emplace_back(size, fill++);
        expected += pieces.back();
    }
    const write_outcome outcome = replace_file_contents(target.wstring(), [&](content_sink& sink) {
        for (const auto& piece : pieces) sink.append(piece);
        return !sink.failed();
    });
    EXPECT_EQ(outcome.result, write_result::written);
    EXPECT_EQ(read(target), expected);
    EXPECT_EQ(names(), (std::set<std::string>{"splitrun_storage.json"}));
}

TEST_F(file_io_test, an_abandoned_or_throwing_writer_leaves_the_target_and_no_temporary) {
    write(target, "old");
    const write_outcome abandoned = replace_file_contents(target.wstring(), [](content_sink& sink) {
        sink.append(std::string(100000, 'x'));
        return false;
    });
    EXPECT_EQ(abandoned.result, write_result::abandoned);
    EXPECT_THROW(static_cast<void>(replace_file_contents(target.wstring(),
                                                         [](content_sink& sink) -> bool {
                                                             sink.append("partial");
                                                             throw std::runtime_error("writer failed");
                                                         })),
                 std::runtime_error);
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(names(), (std::set<std::string>{"splitrun_storage.json"}));
}

TEST_F(file_io_test, failed_writes_name_the_file_and_leave_nothing_behind) {
    // A folder in the target's place cannot be replaced by a file.
    const fs::path occupied = folder / "occupied";
    fs::create_directory(occupied);
    const write_outcome over_folder = replace_file_contents(occupied.wstring(), "new");
    EXPECT_EQ(over_folder.result, write_result::write_failed);
    EXPECT_EQ(over_folder.error.path, occupied.wstring());
    EXPECT_FALSE(over_folder.error.message.empty());
    EXPECT_TRUE(fs::is_directory(occupied));
    EXPECT_EQ(names(), (std::set<std::string>{"occupied"}));

    // No folder: the temporary cannot be made, and it is the file named.
    const fs::path nowhere = folder / "no_folder" / "splitrun_storage.json";
    const write_outcome no_folder = replace_file_contents(nowhere.wstring(), "new");
    EXPECT_EQ(no_folder.result, write_result::open_failed);
    EXPECT_EQ(no_folder.error.path.rfind(nowhere.wstring() + L".", 0), 0u);
    EXPECT_TRUE(
        is_temporary_of(fs::path(no_folder.error.path).filename().wstring(), L"splitrun_storage.json"));
    EXPECT_NE(no_folder.error.code, 0u);
}

TEST_F(file_io_test, a_taken_temporary_name_is_retried_and_left_alone) {
    write(target, "old");
    const fs::path taken = folder / "splitrun_storage.json.0000000000000001.tmp";
    write(taken, "someone else's");
    std::vector<unsigned> attempts;
    replace_options options;
    options.name_temporary = [&](const std::wstring& path, unsigned attempt) {
        attempts.push_back(attempt);
        return attempt == 0 ? taken.wstring() : default_temporary_name(path, attempt);
    };
    EXPECT_EQ(replace_file_contents(target.wstring(), "new", options).result, write_result::written);
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(read(taken), "someone else's");
    EXPECT_EQ(attempts, (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(names(), (std::set<std::string>{"splitrun_storage.json", taken.filename().string()}));
}

TEST_F(file_io_test, a_write_whose_every_name_is_taken_fails_and_keeps_the_target) {
    write(target, "old");
    const fs::path taken = folder / "taken.tmp";
    write(taken, "x");
    replace_options options;
    options.name_temporary = [&](const std::wstring&, unsigned) { return taken.wstring(); };
    const write_outcome outcome = replace_file_contents(target.wstring(), "new", options);
    EXPECT_EQ(outcome.result, write_result::open_failed);
    EXPECT_EQ(outcome.error.path, taken.wstring());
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

TEST_F(file_io_test, the_sweep_runs_at_the_first_replacement_of_a_target_only) {
    const fs::path leftover = folder / "splitrun_storage.json.0123456789abcdef.tmp";
    const fs::path later = folder / "splitrun_storage.json.fedcba9876543210.tmp";
    replace_options sweeping;
    sweeping.sweep_older_than_seconds = 60;

    write(leftover, "x");
    age(leftover, 3600s);
    EXPECT_EQ(replace_file_contents(target.wstring(), "no sweep asked", {}).stale_removed, 0u);
    EXPECT_TRUE(fs::exists(leftover));

    const write_outcome first = replace_file_contents(target.wstring(), "first", sweeping);
    EXPECT_EQ(first.result, write_result::written);
    EXPECT_EQ(first.stale_removed, 1u);
    EXPECT_FALSE(fs::exists(leftover));

    write(later, "x");
    age(later, 3600s);
    const write_outcome second = replace_file_contents(target.wstring(), "second", sweeping);
    EXPECT_EQ(second.result, write_result::written);
    EXPECT_EQ(second.stale_removed, 0u);
    EXPECT_TRUE(fs::exists(later));  // waits for the next process
    EXPECT_EQ(read(target), "second");
}

// A write stalled between its flush and its rename (for longer than any age
// the sweep allows: here every temporary counts as stale) keeps its temporary
// against a sweep run at that moment, and lands.
TEST_F(file_io_test, a_sweep_during_a_stalled_write_cannot_take_its_temporary) {
    write(target, "old");
    replace_options options;
    unsigned removed_in_gap = 99;
    bool temporary_there = false;
    options.before_rename = [&](const std::wstring& temporary) {
        removed_in_gap = remove_stale_temporaries(target.wstring(), 0);
        temporary_there = fs::exists(fs::path(temporary));
    };
    const write_outcome outcome = replace_file_contents(target.wstring(), "new", options);
    EXPECT_EQ(removed_in_gap, 0u);
    EXPECT_TRUE(temporary_there);
    EXPECT_EQ(outcome.result, write_result::written);
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(names(), (std::set<std::string>{"splitrun_storage.json"}));
}

// Far past MAX_PATH: a plain name would fail on Windows at every call.
TEST_F(file_io_test, a_folder_of_300_characters_is_read_written_and_swept) {
    fs::path deep = folder;
    while (deep.wstring().size() < 300) deep /= std::string(40, 'd');
    fs::create_directories(deep);
    ASSERT_GE(deep.wstring().size(), 300u);
    const fs::path file = deep / "splitrun_storage.json";
    const fs::path leftover = deep / "splitrun_storage.json.0123456789abcdef.tmp";
    write(leftover, "x");
    age(leftover, 3600s);

    EXPECT_EQ(read_whole_file(file.wstring(), 100).result, read_status::not_found);
    replace_options options;
    options.sweep_older_than_seconds = 60;
    const write_outcome first = replace_file_contents(file.wstring(), "first", options);
    EXPECT_EQ(first.result, write_result::written);
    EXPECT_EQ(first.stale_removed, 1u);
    EXPECT_EQ(replace_file_contents(file.wstring(), "second").result, write_result::written);
    const file_contents back = read_whole_file(file.wstring(), 100);
    EXPECT_EQ(back.result, read_status::read);
    EXPECT_EQ(back.bytes, "second");
    // The C runtime lists no folder this long on Windows: the layer's own read
    // shows the leftover gone.
    EXPECT_EQ(read_whole_file(leftover.wstring(), 100).result, read_status::not_found);
}

TEST_F(file_io_test, a_relative_path_is_taken_against_the_current_folder) {
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    const fs::path relative = fs::path("sub") / ".." / "splitrun_storage.json";
    fs::create_directory(folder / "sub");
    const write_outcome outcome = replace_file_contents(relative.wstring(), "relative");
    const file_contents back = read_whole_file(relative.wstring(), 100);
    fs::current_path(before);
    EXPECT_EQ(outcome.result, write_result::written);
    EXPECT_EQ(back.bytes, "relative");
    EXPECT_EQ(read(target), "relative");
}

}  // namespace
}  // namespace splitrun
