// The list as a module built with -fno-exceptions compiles it: the two
// refusals that raise exceptions elsewhere end the process instead, as a
// string with a broken guard does. A program of its own, because the same
// inline functions compiled both ways in one program would be two different
// definitions of one function.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <splitrun/qv.hpp>
#include <splitrun/settings_changes.hpp>
#include <splitrun/typed_reads.hpp>
#include <string>

static_assert(QV_HAS_EXCEPTIONS == 0, "this file is compiled with -fno-exceptions");

namespace {

using qv::StringA;
using StringList = qv::List<StringA>;

struct ReleaseEnumerator {
    void operator()(qv::IListEnum<StringA>* enumerator) const { enumerator->Release(); }
};
using EnumPtr = std::unique_ptr<qv::IListEnum<StringA>, ReleaseEnumerator>;

void SetCount(StringList& list, std::uint64_t count) {
    std::memcpy(reinterpret_cast<unsigned char*>(&list) + 16, &count, sizeof count);
}

TEST(list_without_exceptions, removing_off_the_list_ends_the_process) {
    StringList list;
    list.Append(StringA("a"));
    StringList other;
    other.Append(StringA("x"));

    EnumPtr past_end(list.GetEnum());
    past_end->Next();
    EXPECT_DEATH(list.Remove(*past_end), "");
    EnumPtr foreign(other.GetEnum());
    EXPECT_DEATH(list.Remove(*foreign), "");

    EnumPtr first(list.GetEnum());
    list.Remove(*first);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_FALSE(first->IsValid());
}

TEST(list_without_exceptions, growing_past_the_largest_count_ends_the_process) {
    StringList list;
    list.Append(StringA("a"));
    SetCount(list, StringList::kMaxCount - 1);
    EXPECT_EQ(list.Append(StringA("b")), 0);
    EXPECT_DEATH(list.Append(StringA("c")), "");
    EXPECT_DEATH(list.Prepend(StringA("c")), "");
    EXPECT_EQ(list.Count(), StringList::kMaxCount);
    SetCount(list, 2);
    EXPECT_STREQ(list.Last()->GetText(), "b");
}

// The helper headers build this way too; the change adaptor then works as usual.
TEST(list_without_exceptions, the_change_adaptor_still_reports) {
    std::string report;
    splitrun::change_listener listener([&](const splitrun::settings_changes& changes) {
        for (const auto& setting : changes.added) report += setting.name + "=" + setting.value + ";";
    });
    listener.on_setting("limit", "5");
    StringList ids;
    listener.on_testcase_ids(ids);
    EXPECT_EQ(report, "limit=5;");
}

}  // namespace
