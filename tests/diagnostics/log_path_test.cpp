#include "diagnostics/log_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace splitrun::diagnostics;

const calendar_time march_fifth{2024, 3, 5, 7, 8, 9};

TEST(log_path, FailsInsteadOfCutting) {
    log_path path;
    ASSERT_TRUE(path.assign(std::string(250, 'a')));
    EXPECT_TRUE(path.append("123456789"));  // 259 characters and the terminating zero
    EXPECT_EQ(path.size(), 259u);
    EXPECT_FALSE(path.append("x"));
    EXPECT_FALSE(path.ok());
    EXPECT_EQ(path.size(), 259u);   // the content is not cut or overrun
    EXPECT_FALSE(path.append(""));  // a failed path stays failed
    EXPECT_TRUE(path.assign("C:\\"));
    EXPECT_TRUE(path.ok());
    EXPECT_EQ(path.view(), "C:\\");
    EXPECT_FALSE(path.assign(std::string(260, 'b')));
}

TEST(log_path, FileNameIsThePartAfterTheLastBackslash) {
    EXPECT_EQ(file_name_of("C:\\Apps\\host.exe"), "host.exe");
    EXPECT_EQ(file_name_of("host.exe"), "host.exe");
    EXPECT_EQ(file_name_of("C:\\Apps\\"), "");
}

// The log root of an executable beside its trace file is "<root>ProgramData\\QVLogging": its drive, or the
// share it was started from.
TEST(log_path, RootOfTheExecutablesPath) {
    const struct {
        const char* path;
        const char* root;
    } cases[] = {
        {"C:\\Apps\\host.exe", "C:\\"},
        {"z:\\host.exe", "z:\\"},
        {"\\\\server\\share\\Apps\\host.exe", "\\\\server\\share\\"},
        {"\\\\server\\share\\host.exe", "\\\\server\\share\\"},
        {"\\\\?\\C:\\Apps\\host.exe", "\\\\?\\C:\\"},
        {"\\\\?\\UNC\\server\\share\\Apps\\host.exe", "\\\\?\\UNC\\server\\share\\"},
        // No root that a folder could be made in: no log beside such an executable.
        {"host.exe", ""},
        {"Apps\\host.exe", ""},
        {"C:host.exe", ""},
        {"1:\\host.exe", ""},
        {"\\\\server\\host.exe", ""},
        {"\\\\server\\\\share\\host.exe", ""},
        {"\\\\\\share\\host.exe", ""},
        {"\\\\?\\UNC\\server\\host.exe", ""},
        {"\\\\?\\Volume{0}\\host.exe", ""},
        {"\\\\?\\C:", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string_view path = c.path;
        EXPECT_EQ(path.substr(0, path_root_length(path)), c.root);
    }
}

TEST(run_folder, NamedAfterCreationTimeAndProcessId) {
    log_path parent;
    ASSERT_TRUE(parent.assign("C:\\ProgramData\\QVLogging\\CstLogs\\host.exe"));
    const struct {
        const char* name;
        calendar_time created;
        unsigned long pid;
        const char* expected;
    } cases[] = {
        {"four-digit process id", march_fifth, 412,
         "C:\\ProgramData\\QVLogging\\CstLogs\\host.exe\\2024-03-05_07_08_09__0412"},
        {"longer process id printed whole",
         {2023, 12, 31, 23, 59, 0},
         123456,
         "C:\\ProgramData\\QVLogging\\CstLogs\\host.exe\\2023-12-31_23_59_00__123456"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_path run;
        ASSERT_TRUE(format_run_folder(run, parent, c.created, c.pid));
        EXPECT_EQ(run.view(), c.expected);
        EXPECT_TRUE(run.append(log_file_name));
        EXPECT_EQ(run.view(), std::string(c.expected) + "\\SPLITRUN.log");
    }
}

TEST(run_folder, LaterAttemptsAddTheirNumber) {
    log_path parent;
    ASSERT_TRUE(parent.assign("C:\\ProgramData\\QVLogging\\CstLogs\\host.exe"));
    const std::string first = "C:\\ProgramData\\QVLogging\\CstLogs\\host.exe\\2024-03-05_07_08_09__0412";
    for (const unsigned attempt : {0u, 1u, 2u, 99u}) {
        log_path run;
        ASSERT_TRUE(format_run_folder(run, parent, march_fifth, 412, attempt));
        EXPECT_EQ(run.view(), attempt == 0 ? first : first + "_" + std::to_string(attempt));
    }
}

TEST(run_folder, FailsWhenItDoesNotFit) {
    log_path parent;
    ASSERT_TRUE(parent.assign("C:\\" + std::string(230, 'p')));  // 233 + 26 = 259 fits, 260 does not
    log_path run;
    EXPECT_TRUE(format_run_folder(run, parent, march_fifth, 412));
    EXPECT_EQ(run.size(), 259u);
    EXPECT_FALSE(format_run_folder(run, parent, march_fifth, 41200));
    EXPECT_FALSE(run.ok());
    EXPECT_FALSE(format_run_folder(run, parent, march_fifth, 412, 1)) << "the suffix does not fit either";
    EXPECT_FALSE(run.ok());
    log_path failed;
    failed.fail();
    EXPECT_FALSE(format_run_folder(run, failed, march_fifth, 412));
}

}  // namespace
