#include "diagnostics/log_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace splitrun::diagnostics;

const calendar_time march_fifth{2024, 3, 5, 7, 8, 9};

TEST(log_path, fails_instead_of_cutting) {
    log_path path;
    ASSERT_TRUE(path.assign(std::wstring(250, L'a')));
    EXPECT_TRUE(path.append(L"123456789"));  // 259 characters and the terminating zero
    EXPECT_EQ(path.size(), 259u);
    EXPECT_FALSE(path.append(L"x"));
    EXPECT_FALSE(path.ok());
    EXPECT_EQ(path.size(), 259u);    // the content is not cut or overrun
    EXPECT_FALSE(path.append(L""));  // a failed path stays failed
    EXPECT_TRUE(path.assign(L"C:\\"));
    EXPECT_TRUE(path.ok());
    EXPECT_EQ(path.view(), L"C:\\");
    EXPECT_FALSE(path.assign(std::wstring(260, L'b')));
}

TEST(log_path, file_name_is_the_part_after_the_last_backslash) {
    EXPECT_EQ(file_name_of(L"C:\\Apps\\host.exe"), L"host.exe");
    EXPECT_EQ(file_name_of(L"host.exe"), L"host.exe");
    EXPECT_EQ(file_name_of(L"C:\\Apps\\"), L"");
    // Named outside any one code page: taken whole, as the system names it.
    EXPECT_EQ(file_name_of(L"C:\\Users\\\u0414\u043c\u0438\u0442\u0440\u0438\u0439\\\u0436\u0443\u0440.exe"),
              L"\u0436\u0443\u0440.exe");
}

// The log root of an executable beside its trace file is "<root>ProgramData\\QVLogging": its drive, or the
// share it was started from.
TEST(log_path, root_of_the_executables_path) {
    const struct {
        const wchar_t* path;
        const wchar_t* root;
    } cases[] = {
        {L"C:\\Apps\\host.exe", L"C:\\"},
        {L"z:\\host.exe", L"z:\\"},
        {L"\\\\server\\share\\Apps\\host.exe", L"\\\\server\\share\\"},
        {L"\\\\server\\share\\host.exe", L"\\\\server\\share\\"},
        {L"\\\\?\\C:\\Apps\\host.exe", L"\\\\?\\C:\\"},
        {L"\\\\?\\UNC\\server\\share\\Apps\\host.exe", L"\\\\?\\UNC\\server\\share\\"},
        // No root that a folder could be made in: no log beside such an executable.
        {L"host.exe", L""},
        {L"Apps\\host.exe", L""},
        {L"C:host.exe", L""},
        {L"1:\\host.exe", L""},
        {L"\\\\server\\host.exe", L""},
        {L"\\\\server\\\\share\\host.exe", L""},
        {L"\\\\\\share\\host.exe", L""},
        {L"\\\\?\\UNC\\server\\host.exe", L""},
        {L"\\\\?\\Volume{0}\\host.exe", L""},
        {L"\\\\?\\C:", L""},
        {L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::wstring_view path = c.path;
        EXPECT_EQ(path.substr(0, path_root_length(path)), c.root);
    }
}

TEST(trace_file_path, is_beside_the_executable_when_it_fits) {
    const std::wstring folder_of_246 = L"C:\\" + std::wstring(242, L'f') + L"\\";  // 246 + 13 = 259
    const struct {
        std::wstring executable;
        std::wstring trace_file;  // empty: none
    } cases[] = {
        {L"C:\\Apps\\host.exe", L"C:\\Apps\\dbg_trace.ini"},
        {L"C:\\\u0414\u043c\u0438\u0442\u0440\u0438\u0439\\\u0436\u0443\u0440.exe",
         L"C:\\\u0414\u043c\u0438\u0442\u0440\u0438\u0439\\dbg_trace.ini"},
        {L"\\\\?\\C:\\Apps\\host.exe", L"\\\\?\\C:\\Apps\\dbg_trace.ini"},
        {folder_of_246 + L"host.exe", folder_of_246 + L"dbg_trace.ini"},
        {L"C:\\" + std::wstring(243, L'f') + L"\\host.exe", L""},  // a folder of 247 leaves no room
        {L"host.exe", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable.size());
        log_path trace;
        EXPECT_EQ(trace_file_beside(trace, c.executable), !c.trace_file.empty());
        if (!c.trace_file.empty()) {
            EXPECT_EQ(trace.view(), c.trace_file);
        } else {
            EXPECT_FALSE(trace.ok());
        }
    }
}

TEST(run_folder, named_after_creation_time_and_process_id) {
    log_path parent;
    ASSERT_TRUE(parent.assign(L"C:\\ProgramData\\QVLogging\\CstLogs\\host.exe"));
    const struct {
        const char* name;
        calendar_time created;
        unsigned long pid;
        const wchar_t* expected;
    } cases[] = {
        {"four-digit process id", march_fifth, 412,
         L"C:\\ProgramData\\QVLogging\\CstLogs\\host.exe\\2024-03-05_07_08_09__0412"},
        {"longer process id printed whole",
         {2023, 12, 31, 23, 59, 0},
         123456,
         L"C:\\ProgramData\\QVLogging\\CstLogs\\host.exe\\2023-12-31_23_59_00__123456"},
        {"one-digit fields padded",
         {2024, 1, 2, 3, 4, 5},
         7,
         L"C:\\ProgramData\\QVLogging\\CstLogs\\host.exe\\2024-01-02_03_04_05__0007"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_path run;
        ASSERT_TRUE(format_run_folder(run, parent, c.created, c.pid));
        EXPECT_EQ(run.view(), c.expected);
        EXPECT_TRUE(run.append(log_file_name));
        EXPECT_EQ(run.view(), std::wstring(c.expected) + L"\\SPLITRUN.log");
    }
}

TEST(run_folder, later_attempts_add_their_number) {
    log_path parent;
    ASSERT_TRUE(parent.assign(L"C:\\ProgramData\\QVLogging\\CstLogs\\host.exe"));
    const std::wstring first = L"C:\\ProgramData\\QVLogging\\CstLogs\\host.exe\\2024-03-05_07_08_09__0412";
    for (const unsigned attempt : {0u, 1u, 2u, 99u}) {
        log_path run;
        ASSERT_TRUE(format_run_folder(run, parent, march_fifth, 412, attempt));
        EXPECT_EQ(run.view(), attempt == 0 ? first : first + L"_" + std::to_wstring(attempt));
    }
}

TEST(run_folder, fails_when_it_does_not_fit) {
    log_path parent;
    ASSERT_TRUE(parent.assign(L"C:\\" + std::wstring(230, L'p')));  // 233 + 26 = 259 fits, 260 does not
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
