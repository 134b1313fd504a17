// A folder the host names is fixed to its absolute form once.
#include "platform/files/absolute_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace splitrun {
namespace {

namespace fs = std::filesystem;

TEST(absolute_path, a_relative_path_is_fixed_against_the_current_folder) {
    const fs::path relative = fs::path("sub") / "." / "store";
    const auto resolved = resolve_absolute_path(relative.wstring());
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(*resolved, (fs::current_path() / "sub" / "store").wstring());

    const std::wstring absolute = fs::temp_directory_path().wstring();
    const auto kept = resolve_absolute_path((fs::path(absolute) / "store").wstring());
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, (fs::path(absolute) / "store").wstring());
}

TEST(absolute_path, the_empty_path_is_refused_with_a_reason) {
    for (const std::wstring& path : {std::wstring(), std::wstring(L"store\0x", 7)}) {
        const auto resolved = resolve_absolute_path(path);
        ASSERT_FALSE(resolved.has_value());
        EXPECT_EQ(resolved.error().path, path);
        EXPECT_NE(resolved.error().code, 0u);
        EXPECT_FALSE(resolved.error().message.empty());
    }
}

}  // namespace
}  // namespace splitrun
