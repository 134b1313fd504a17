#pragma once
// One check for the log of a step: nothing at all, or exactly one line under
// the step's tag that holds the expected text.
#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.hpp"

namespace splitrun::testing {

inline void expect_single_log_line(const std::string& tag, const std::string& fragment) {
    const auto lines = captured_log_lines();
    if (fragment.empty()) {
        EXPECT_TRUE(lines.empty()) << "unexpected log line: " << lines.front();
        return;
    }
    ASSERT_EQ(lines.size(), 1u) << "expected one line holding: " << fragment;
    EXPECT_EQ(lines[0].rfind(tag, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(fragment, tag.size()), std::string::npos) << lines[0];
}

}  // namespace splitrun::testing
