// Which modules count as Windows' compatibility shims: the folders they come
// from, and the signer that must have signed them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/trust/compatibility_shim_rules.hpp"

namespace {

TEST(compatibility_shims, come_from_the_app_patch_folders_of_the_windows_folder) {
    const std::vector<std::wstring> expected = {L"C:\\Windows\\AppPatch\\AppPatch64\\",
                                                L"C:\\Windows\\AppPatch\\"};
    EXPECT_EQ(splitrun::shim_folders(L"C:\\Windows"), expected);
    EXPECT_EQ(splitrun::shim_folders(L"C:\\Windows\\"), expected);
    EXPECT_TRUE(splitrun::shim_folders(L"").empty());
    EXPECT_TRUE(splitrun::shim_folders(L"\\").empty());
}

TEST(compatibility_shims, are_signed_by_microsoft_corporation_exactly) {
    const struct {
        const char* subject;
        bool microsoft;
    } cases[] = {
        {"C=US, S=Washington, L=Redmond, O=Microsoft Corporation, CN=Microsoft Windows", true},
        {"CN=Microsoft Windows, O=Microsoft Corporation, L=Redmond, S=Washington, C=US", true},
        {"O=Microsoft Corporation", true},
        {"C=US, O=Microsoft Corporation Ltd, CN=Microsoft Windows", false},
        {"C=US, O=Not Microsoft Corporation, CN=Microsoft Windows", false},
        {"C=US, OU=O=Microsoft Corporation, CN=x", false},
        {"CN=Microsoft Corporation", false},
        {"C=US, O=\"Microsoft Corporation, CN=x\"", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(splitrun::is_microsoft_subject(c.subject), c.microsoft);
    }
}

}  // namespace
