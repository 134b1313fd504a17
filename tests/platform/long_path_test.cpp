// The prefixed form that Windows' file calls take at any length: text only,
// so it is checked on every platform.
#include "platform/files/long_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace splitrun {
namespace {

TEST(long_path, paths_take_the_form_windows_resolves_them_to) {
    struct path_case {
        const wchar_t* path;
        const wchar_t* current;
        const wchar_t* expected;
    };
    const path_case cases[] = {
        // Drives, with every separator and component the plain form allows.
        {LR"(C:\data\store)", L"", LR"(\\?\C:\data\store)"},
        {LR"(C:/data/store/)", L"", LR"(\\?\C:\data\store)"},
        {LR"(C:\\data\\\store\\)", L"", LR"(\\?\C:\data\store)"},
        {LR"(C:\data\.\old\..\store\.)", L"", LR"(\\?\C:\data\store)"},
        {LR"(C:\..\..\store)", L"", LR"(\\?\C:\store)"},
        {LR"(C:\)", L"", LR"(\\?\C:\)"},
        {LR"(C:/data/..)", L"", LR"(\\?\C:\)"},
        {LR"(C:\data\store. . .)", L"", LR"(\\?\C:\data\store)"},
        {LR"(C:\data\...)", L"", LR"(\\?\C:\data)"},
        {LR"(C:\data\v1.2\)", L"", LR"(\\?\C:\data\v1.2)"},
        // Shares: ".." never climbs above the share.
        {LR"(\\server\share\dir\file)", L"", LR"(\\?\UNC\server\share\dir\file)"},
        {LR"(//server/share/../x)", L"", LR"(\\?\UNC\server\share\x)"},
        {LR"(\\server\share)", L"", LR"(\\?\UNC\server\share\)"},
        {LR"(\\server)", L"", L""},
        {LR"(\\server\)", L"", L""},
        // Already past the clean-up: as given, even what it would have changed.
        {LR"(\\?\C:\a\..\b.)", L"", LR"(\\?\C:\a\..\b.)"},
        {LR"(\\?\UNC\server\share\x)", L"", LR"(\\?\UNC\server\share\x)"},
        {LR"(\??\C:\x)", L"", LR"(\??\C:\x)"},
        // Device paths: a drive or share is named in the prefixed form, any
        // other device as given.
        {LR"(\\.\C:\a\..\b)", L"", LR"(\\?\C:\b)"},
        {LR"(\\.\UNC\server\share\x)", L"", LR"(\\?\UNC\server\share\x)"},
        {LR"(//?/C:/a)", L"", LR"(\\?\C:\a)"},
        {LR"(\\.\pipe\name)", L"", LR"(\\.\pipe\name)"},
        // Relative paths, against the current folder.
        {LR"(store\file)", LR"(C:\work)", LR"(\\?\C:\work\store\file)"},
        {LR"(..\file)", LR"(C:\work\sub\)", LR"(\\?\C:\work\file)"},
        {LR"(..\..\..\file)", LR"(C:\work\sub)", LR"(\\?\C:\file)"},
        {L".", LR"(C:\work)", LR"(\\?\C:\work)"},
        {LR"(\file)", LR"(C:\work)", LR"(\\?\C:\file)"},
        {LR"(\file)", LR"(\\server\share\work)", LR"(\\?\UNC\server\share\file)"},
        {LR"(file)", LR"(\\server\share\work)", LR"(\\?\UNC\server\share\work\file)"},
        {LR"(file)", LR"(\\?\C:\long)", LR"(\\?\C:\long\file)"},
        {L"C:file", LR"(C:\work)", LR"(\\?\C:\work\file)"},
        {L"c:file", LR"(C:\work)", LR"(\\?\C:\work\file)"},
        {L"D:file", LR"(C:\work)", LR"(\\?\D:\file)"},
        {L"D:", LR"(C:\work)", LR"(\\?\D:\)"},
        // Nothing absolute to build on.
        {L"file", L"", L""},
        {L"file", L"work", L""},
        {L"", LR"(C:\work)", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "path " << std::wstring(c.path).size() << " characters");
        EXPECT_EQ(extended_length_path(c.path, c.current), c.expected)
            << "for " << ::testing::PrintToString(std::wstring(c.path)) << " in "
            << ::testing::PrintToString(std::wstring(c.current));
    }
}

TEST(long_path, length_is_no_limit) {
    std::wstring folder = LR"(C:\)";
    for (int i = 0; i < 40; ++i) folder += std::wstring(50, static_cast<wchar_t>(L'a' + i % 26)) + L'\\';
    const std::wstring file = folder + L"splitrun_storage.json";
    ASSERT_GT(file.size(), 2000u);
    EXPECT_EQ(extended_length_path(file, L""), LR"(\\?\)" + file);
    EXPECT_EQ(extended_length_path(L"splitrun_storage.json", folder), LR"(\\?\)" + file);
}

// A library is loaded by a plain path of at most 259 characters when there is
// one: its long form, else its short form, else the prefixed form as it is.
TEST(long_path, a_library_is_loaded_by_the_plain_form_that_fits) {
    const std::wstring fits = LR"(C:\)" + std::wstring(250, L'd') + LR"(\q.dll)";  // 259 characters
    const std::wstring too_long = LR"(C:\)" + std::wstring(251, L'd') + LR"(\q.dll)";
    const struct {
        const char* name;
        std::wstring final;
        std::wstring short_form;
        std::wstring loaded;
    } cases[] = {
        {"drive", LR"(\\?\C:\Apps\qvnc.dll)", L"", LR"(C:\Apps\qvnc.dll)"},
        {"share", LR"(\\?\UNC\host\share\qvnc.dll)", L"", LR"(\\host\share\qvnc.dll)"},
        {"259 characters", LR"(\\?\)" + fits, L"", fits},
        {"260: the short form", LR"(\\?\)" + too_long, LR"(\\?\C:\DDDDDD~1\q.dll)", LR"(C:\DDDDDD~1\q.dll)"},
        {"no short names on the volume", LR"(\\?\)" + too_long, LR"(\\?\)" + too_long, LR"(\\?\)" + too_long},
        {"short form unknown", LR"(\\?\)" + too_long, L"", LR"(\\?\)" + too_long},
        {"a volume without a drive letter", LR"(\\?\Volume{0}\q.dll)", L"", LR"(\\?\Volume{0}\q.dll)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadable_path(c.final, c.short_form), c.loaded);
    }
}

}  // namespace
}  // namespace splitrun
