// The one owner of every handle kind: each handle is given back exactly once,
// and giving it back leaves the caller's last error as it was.
#include "platform/system/unique_handle.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/trust/module_directory.hpp"

namespace {

std::vector<int> closed;

// A closer that, as many system calls do, sets the last error on its way.
void close_counted(int handle) noexcept {
    closed.push_back(handle);
    SetLastError(ERROR_INVALID_HANDLE);
}

using counted = splitrun::unique_handle<int, &close_counted, -1>;

class unique_handle_test : public ::testing::Test {
protected:
    unique_handle_test() { closed.clear(); }
};

TEST_F(unique_handle_test, gives_each_handle_back_once_and_keeps_the_last_error) {
    {
        counted owner(7);
        EXPECT_TRUE(owner);
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(closed, std::vector<int>{7});
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    { counted empty; }
    { counted invalid(-1); }
    EXPECT_EQ(closed, std::vector<int>{7});  // the empty value is never given back
}

TEST_F(unique_handle_test, moves_hand_the_handle_over_and_an_assignment_gives_the_old_one_back) {
    counted first(1);
    counted second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), 1);
    counted third(3);
    third = std::move(second);
    EXPECT_EQ(closed, std::vector<int>{3});
    EXPECT_EQ(third.get(), 1);
    EXPECT_EQ(third.release(), 1);
    EXPECT_FALSE(third);
    EXPECT_EQ(closed, std::vector<int>{3});  // released: the caller gives it back
}

TEST_F(unique_handle_test, put_gives_back_what_is_held_and_owns_what_is_written_through_it) {
    counted owner(4);
    int* slot = owner.put();
    EXPECT_EQ(closed, std::vector<int>{4});
    EXPECT_EQ(*slot, -1);
    *slot = 5;
    owner.reset();
    EXPECT_EQ(closed, (std::vector<int>{4, 5}));
}

TEST_F(unique_handle_test, a_file_owner_is_empty_at_invalid_handle_value_and_closes_the_file) {
    EXPECT_FALSE(splitrun::unique_file());
    EXPECT_FALSE(splitrun::unique_file(INVALID_HANDLE_VALUE));
    const std::wstring self = splitrun::get_module_directory(nullptr) + L"qvnc.dll";
    splitrun::unique_file file(
        CreateFileW(self.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    const HANDLE raw = file.get();
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(raw, &flags));
    file.reset();
    EXPECT_FALSE(GetHandleInformation(raw, &flags));  // closed
}

}  // namespace
