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

TEST(run_folder, FailsWhenItDoesNotFit) {
    log_path parent;
    ASSERT_TRUE(parent.assign("C:\\" + std::string(230, 'p')));  // 233 + 26 = 259 fits, 260 does not
    log_path run;
    EXPECT_TRUE(format_run_folder(run, parent, march_fifth, 412));
    EXPECT_EQ(run.size(), 259u);
    EXPECT_FALSE(format_run_folder(run, parent, march_fifth, 41200));
    EXPECT_FALSE(run.ok());
    log_path failed;
    failed.fail();
    EXPECT_FALSE(format_run_folder(run, failed, march_fifth, 412));
}

}  // namespace
