#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <splitrun/qv.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using qv::StringA;
using StringList = qv::List<StringA>;

// Enumerators are freed by their own Release, never by delete.
struct ReleaseEnumerator {
    template <typename Enumerator>
    void operator()(Enumerator* enumerator) const {
        enumerator->Release();
    }
};
using EnumPtr = std::unique_ptr<qv::IListEnum<StringA>, ReleaseEnumerator>;
using ConstEnumPtr = std::unique_ptr<qv::IConstListEnum<StringA>, ReleaseEnumerator>;

const char* RawPointer(const StringA& string) {
    return *reinterpret_cast<const char* const*>(&string);
}

StringA Str(const char* text) {
    return StringA(text);
}

std::vector<std::string> Contents(const qv::IList<StringA>& list) {
    std::vector<std::string> contents;
    for (ConstEnumPtr it(list.GetConstEnum()); it->IsValid(); it->Next())
        contents.emplace_back(it->Current()->GetText());
    return contents;
}

void Fill(StringList& list, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) list.Append(Str(text.c_str()));
}

TEST(list, keeps_the_order_of_append_and_prepend) {
    enum Op { kAppend, kPrepend };
    struct Case {
        const char* name;
        std::vector<std::pair<Op, const char*>> ops;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"append keeps call order", {{kAppend, "a"}, {kAppend, "b"}, {kAppend, "c"}}, {"a", "b", "c"}},
        {"prepend reverses it", {{kPrepend, "a"}, {kPrepend, "b"}, {kPrepend, "c"}}, {"c", "b", "a"}},
        {"mixed", {{kAppend, "a"}, {kPrepend, "b"}, {kAppend, "c"}, {kPrepend, "d"}}, {"d", "b", "a", "c"}},
        {"single prepend", {{kPrepend, "only"}}, {"only"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StringList list;
        for (const auto& [op, text] : c.ops) {
            const std::int32_t status = op == kAppend ? list.Append(Str(text)) : list.Prepend(Str(text));
            EXPECT_EQ(status, 0);
        }
        EXPECT_EQ(Contents(list), c.expected);
        EXPECT_EQ(list.Count(), c.expected.size());
        EXPECT_STREQ(list.First()->GetText(), c.expected.front().c_str());
        EXPECT_STREQ(list.Last()->GetText(), c.expected.back().c_str());

        StringA first;
        StringA last;
        EXPECT_EQ(list.GetFirst(first), 0);
        EXPECT_EQ(list.GetLast(last), 0);
        EXPECT_STREQ(first.GetText(), c.expected.front().c_str());
        EXPECT_STREQ(last.GetText(), c.expected.back().c_str());
        EXPECT_NE(RawPointer(first), RawPointer(*list.First())) << "GetFirst hands out a copy";
    }
}

TEST(list, elements_are_copies_independent_of_the_source) {
    StringList list;
    {
        StringA temporary("testcase-7");
        list.Append(temporary);
        EXPECT_NE(RawPointer(*list.First()), RawPointer(temporary));
        temporary.Assign("overwritten");
    }
    EXPECT_EQ(Contents(list), std::vector<std::string>{"testcase-7"});
}

TEST(list, elements_are_reachable_in_place) {
    StringList list;
    Fill(list, {"a", "b"});
    const qv::IList<StringA>& read_only = list;
    EXPECT_EQ(read_only.First(), list.First());
    EXPECT_EQ(read_only.Last(), list.Last());
    list.First()->Assign("first");
    list.Last()->Assign("last");
    EXPECT_EQ(Contents(list), (std::vector<std::string>{"first", "last"}));
}

TEST(list, empty_list_has_no_first_or_last_and_leaves_the_argument_alone) {
    StringList list;
    const qv::IList<StringA>& read_only = list;
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Last(), nullptr);
    EXPECT_EQ(read_only.First(), nullptr);
    EXPECT_EQ(read_only.Last(), nullptr);

    StringA kept("kept");
    const char* kept_block = RawPointer(kept);
    StringA null_string;
    for (StringA* argument : {&kept, &null_string}) {
        EXPECT_EQ(list.GetFirst(*argument), qv::kErrorNotFound);
        EXPECT_EQ(list.GetLast(*argument), qv::kErrorNotFound);
    }
    EXPECT_EQ(qv::kErrorNotFound, 1168);
    EXPECT_EQ(RawPointer(kept), kept_block);
    EXPECT_STREQ(kept.GetText(), "kept");
    EXPECT_EQ(RawPointer(null_string), nullptr);
}

TEST(list, clear_empties_and_enumerators_are_invalid_at_once) {
    StringList list;
    Fill(list, {"a", "b", "c"});
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_FALSE(ConstEnumPtr(list.GetConstEnum())->IsValid());
    EXPECT_FALSE(EnumPtr(list.GetEnum())->IsValid());

    list.Append(Str("after"));
    EXPECT_EQ(Contents(list), std::vector<std::string>{"after"});
    EXPECT_EQ(list.Count(), 1u);
}

TEST(list, remove_through_enumerator_moves_to_the_following_element) {
    struct Case {
        std::size_t position;
        std::vector<std::string> remaining;
        const char* current_after;  // null: past the end
    };
    const Case cases[] = {
        {0, {"b", "c"}, "b"},
        {1, {"a", "c"}, "c"},
        {2, {"a", "b"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        StringList list;
        Fill(list, {"a", "b", "c"});
        EnumPtr it(list.GetEnum());
        for (std::size_t i = 0; i < c.position; ++i) it->Next();
        list.Remove(*it);
        EXPECT_EQ(Contents(list), c.remaining);
        EXPECT_EQ(list.Count(), 2u);
        if (c.current_after == nullptr) {
            EXPECT_FALSE(it->IsValid());
        } else {
            ASSERT_TRUE(it->IsValid());
            EXPECT_STREQ(it->Current()->GetText(), c.current_after);
        }
        EXPECT_STREQ(list.Last()->GetText(), c.remaining.back().c_str());
    }
}

TEST(list, removing_every_element_leaves_an_empty_usable_list) {
    StringList list;
    Fill(list, {"a", "b", "c"});
    for (EnumPtr it(list.GetEnum()); it->IsValid();) list.Remove(*it);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.First(), nullptr);
    list.Prepend(Str("again"));
    EXPECT_EQ(Contents(list), std::vector<std::string>{"again"});
}

TEST(list, remove_rejects_an_enumerator_off_the_list) {
    StringList list;
    Fill(list, {"a", "b"});
    StringList other;
    Fill(other, {"x"});

    EnumPtr past_end(list.GetEnum());
    past_end->Next();
    past_end->Next();
    EXPECT_THROW(list.Remove(*past_end), std::invalid_argument);

    EnumPtr foreign(other.GetEnum());
    EXPECT_THROW(list.Remove(*foreign), std::invalid_argument);

    EXPECT_EQ(Contents(list), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(Contents(other), std::vector<std::string>{"x"});
}

TEST(list, reset_returns_to_the_first_element_of_the_list_as_it_is_now) {
    StringList list;
    EnumPtr it(list.GetEnum());
    ConstEnumPtr const_it(list.GetConstEnum());
    EXPECT_FALSE(it->IsValid());
    list.Append(Str("a"));
    list.Append(Str("b"));
    it->Reset();
    const_it->Reset();
    ASSERT_TRUE(it->IsValid());
    EXPECT_STREQ(it->Current()->GetText(), "a");
    EXPECT_STREQ(const_it->Current()->GetText(), "a");
    it->Next();
    it->Next();
    EXPECT_FALSE(it->IsValid());
    it->Reset();
    EXPECT_STREQ(it->Current()->GetText(), "a");
}

// The count sits right after the table pointer and the sentinel; setting it
// there stands in for the 768614336404564650 appends no test can make.
void SetCount(StringList& list, std::uint64_t count) {
    std::memcpy(reinterpret_cast<unsigned char*>(&list) + 16, &count, sizeof count);
}

TEST(list, refuses_to_grow_past_the_largest_count) {
    StringList list;
    Fill(list, {"a"});
    SetCount(list, StringList::kMaxCount - 1);
    EXPECT_EQ(list.Count(), StringList::kMaxCount - 1);
    EXPECT_EQ(list.Append(Str("b")), 0);

    for (const bool append : {true, false}) {
        SCOPED_TRACE(append ? "Append" : "Prepend");
        try {
            append ? list.Append(Str("c")) : list.Prepend(Str("c"));
            ADD_FAILURE() << "no length error";
        } catch (const std::length_error& error) {
            EXPECT_STREQ(error.what(), "list too long");
        }
        EXPECT_EQ(list.Count(), StringList::kMaxCount);
    }
    SetCount(list, 2);
    EXPECT_EQ(Contents(list), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
