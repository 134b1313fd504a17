#include "settings/server_response.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace splitrun {
namespace {

using id_set = std::unordered_set<std::string>;

TEST(testcase_ids, compared_as_sets) {
    struct change_case {
        const char* name;
        id_set old_ids;
        id_set new_ids;
        bool changed;
    };
    const change_case cases[] = {
        {"same ids, other order", {"a", "b"}, {"b", "a"}, false},
        {"one id gone", {"a", "b"}, {"a"}, true},
        {"one id added", {"a"}, {"a", "b"}, true},
        {"same size, other id", {"a", "b"}, {"a", "c"}, true},
        {"nothing before, nothing now", {}, {}, false},
        {"first ids", {}, {"a"}, true},
        {"all ids gone", {"a"}, {}, true},
        {"case matters", {"a"}, {"A"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testcase_ids_changed(c.old_ids, c.new_ids), c.changed);
    }
}

}  // namespace
}  // namespace splitrun
