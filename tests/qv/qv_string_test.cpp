// The guarded string is shared byte for byte with the host, so these tests
// read and build its storage through raw bytes, the way the other module does.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <splitrun/qv.hpp>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using qv::StringA;
using qv::StringHeader;

constexpr std::uint32_t kGuard = 0x0000ABCD;
constexpr std::size_t kBlockOverhead = 21;

static_assert(std::is_standard_layout_v<StringA>, "the string object must be exactly its pointer");

// The string's one pointer, as another module sees it.
char*& RawPointer(StringA& string) {
    return *reinterpret_cast<char**>(&string);
}
const char* RawPointer(const StringA& string) {
    return *reinterpret_cast<const char* const*>(&string);
}

unsigned char* BlockOf(const StringA& string) {
    return reinterpret_cast<unsigned char*>(const_cast<char*>(RawPointer(string))) - 16;
}

std::uint32_t Read32(const unsigned char* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void Write32(unsigned char* at, std::uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

StringHeader* HeaderOf(const StringA& string) {
    StringHeader* header;
    std::memcpy(&header, BlockOf(string) + 4, sizeof header);
    return header;
}

// The invariants every module relies on when it picks up a string.
void ExpectWellFormed(const StringA& string) {
    ASSERT_NE(RawPointer(string), nullptr);
    const unsigned char* block = BlockOf(string);
    const StringHeader* header = HeaderOf(string);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(Read32(block), kGuard) << "leading guard";
    EXPECT_EQ(Read32(block + 12), kGuard) << "inner guard";
    EXPECT_EQ(Read32(block + 17 + header->capacity), kGuard) << "trailing guard";
    EXPECT_LE(header->length, header->capacity);
    EXPECT_EQ(RawPointer(string)[header->length], '\0');
    EXPECT_EQ(RawPointer(string)[header->capacity], '\0');
    EXPECT_EQ(header->owns_block, 1);
    for (const std::uint8_t byte : header->reserved) EXPECT_EQ(byte, 0);
}

// A header the string made for itself.
void ExpectOwnHeader(const StringA& string) {
    const StringHeader* header = HeaderOf(string);
    EXPECT_EQ(header->mem_mgr, &qv::StringMemMgr::Instance());
    EXPECT_EQ(header->grow_step, 64u);
    EXPECT_EQ(header->owns_header, 1);
}

std::size_t CapacityOf(const StringA& string) {
    return HeaderOf(string)->capacity;
}

std::string Text(const StringA& string) {
    return std::string(string.GetText(), string.GetLength());
}

TEST(string_growth, capacity_follows_the_growth_rule) {
    struct Step {
        std::size_t length;
        std::size_t capacity;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"first assignment takes exactly what it needs", {{100, 100}, {150, 200}}},
        {"small texts get the grow step", {{0, 64}, {10, 64}, {64, 64}, {65, 128}}},
        {"doubling stops at 1024 characters", {{1024, 1024}, {1100, 2048}}},
        {"beyond 1024 the capacity grows by 1024", {{2000, 2000}, {2001, 3024}}},
        {"a large jump takes the missing amount", {{10, 64}, {1000, 1000}}},
        {"the capacity never shrinks", {{300, 300}, {5, 300}, {0, 300}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StringA string;
        const StringHeader* first_header = nullptr;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.length);
            const std::string text(step.length, static_cast<char>('a' + step.length % 26));
            string.Assign(text.data(), static_cast<std::ptrdiff_t>(text.size()));
            ExpectWellFormed(string);
            EXPECT_EQ(Text(string), text);
            EXPECT_EQ(CapacityOf(string), step.capacity);
            if (first_header == nullptr) first_header = HeaderOf(string);
            EXPECT_EQ(HeaderOf(string), first_header) << "a string keeps its header for life";
        }
        ExpectOwnHeader(string);
    }
}

TEST(string_assign, length_minus_one_reads_up_to_the_terminator) {
    StringA string;
    string.Assign("settings", -1);
    EXPECT_EQ(Text(string), "settings");
    string.Assign("abcdef", 3);
    EXPECT_EQ(Text(string), "abc");
    EXPECT_STREQ(string.GetText(), "abc");
    ExpectWellFormed(string);
}

TEST(string_assign, explicit_length_keeps_embedded_zeros_through_copies) {
    StringA source;
    source.Assign("a\0b", 3);
    StringA copy;
    copy.CopyFrom(source);
    ASSERT_EQ(copy.GetLength(), 3u);
    EXPECT_EQ(std::memcmp(copy.GetText(), "a\0b", 3), 0);
    ExpectWellFormed(copy);
}

TEST(null_string, reads_empty_and_destroy_leaves_it_null) {
    StringA string;
    EXPECT_EQ(RawPointer(string), nullptr);
    ASSERT_NE(string.GetText(), nullptr);
    EXPECT_STREQ(string.GetText(), "");
    EXPECT_EQ(string.GetLength(), 0u);
    string.Destroy();
    EXPECT_EQ(RawPointer(string), nullptr);

    string.Assign("x");
    string.Destroy();
    EXPECT_EQ(RawPointer(string), nullptr);
    EXPECT_STREQ(string.GetText(), "");
    string.Destroy();
    EXPECT_EQ(RawPointer(string), nullptr);
}

TEST(string_assign, null_text_gives_empty_string_with_grow_step_storage) {
    StringA fresh;
    fresh.Assign(nullptr);
    ExpectWellFormed(fresh);
    ExpectOwnHeader(fresh);
    EXPECT_STREQ(fresh.GetText(), "");
    EXPECT_EQ(fresh.GetLength(), 0u);
    EXPECT_EQ(CapacityOf(fresh), 64u);

    StringA used;
    used.Assign(std::string(100, 'x').c_str());
    const char* block = RawPointer(used);
    used.Assign(nullptr);
    ExpectWellFormed(used);
    EXPECT_EQ(used.GetLength(), 0u);
    EXPECT_EQ(RawPointer(used), block) << "emptying keeps the storage";
    EXPECT_EQ(CapacityOf(used), 100u);
}

TEST(string_assign, own_characters_change_nothing) {
    StringA string;
    string.Assign("interface");
    const char* block = RawPointer(string);
    const StringHeader before = *HeaderOf(string);

    string.Assign(string.GetText());
    string.CopyFrom(string);

    EXPECT_EQ(RawPointer(string), block);
    EXPECT_EQ(Text(string), "interface");
    EXPECT_EQ(HeaderOf(string)->length, before.length);
    EXPECT_EQ(HeaderOf(string)->capacity, before.capacity);
    ExpectWellFormed(string);
}

TEST(string_assign, overlapping_part_of_own_characters) {
    StringA string;
    string.Assign("hello world");
    string.Assign(string.GetText() + 6, -1);
    EXPECT_EQ(Text(string), "world");
    string.Assign(string.GetText() + 1, 3);
    EXPECT_EQ(Text(string), "orl");
    ExpectWellFormed(string);
}

TEST(string_copy, null_source_gives_empty_text_with_header) {
    const StringA null_source;
    StringA target;
    target.CopyFrom(null_source);
    ExpectWellFormed(target);
    ExpectOwnHeader(target);
    EXPECT_EQ(Text(target), "");
    EXPECT_EQ(RawPointer(null_source), nullptr) << "the source is only read";

    target.Assign("previous");
    target.CopyFrom(null_source);
    EXPECT_EQ(Text(target), "");
    ExpectWellFormed(target);
}

TEST(string_copy, copies_own_separate_storage) {
    StringA source;
    source.Assign("testcase-1");
    StringA copied(source);
    StringA assigned;
    assigned = source;
    source.Assign("changed afterwards");

    for (const StringA* copy : {&copied, &assigned}) {
        EXPECT_EQ(Text(*copy), "testcase-1");
        EXPECT_NE(HeaderOf(*copy), HeaderOf(source));
        ExpectWellFormed(*copy);
    }
    StringA moved(std::move(copied));
    EXPECT_EQ(RawPointer(copied), nullptr);
    EXPECT_EQ(Text(moved), "testcase-1");
}

TEST(string_reserve, resizes_the_own_block_and_keeps_what_fits) {
    struct Case {
        std::size_t capacity;
        const char* text;
    };
    const Case cases[] = {{500, "abcdef"}, {6, "abcdef"}, {2, "ab"}, {0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        StringA string;
        string.Assign("abcdef");
        ASSERT_TRUE(string.Reserve(c.capacity));
        EXPECT_EQ(CapacityOf(string), c.capacity);
        EXPECT_EQ(Text(string), c.text);
        ExpectWellFormed(string);
    }
}

// Ending the process is the only safe answer to a damaged string: nothing
// can be reported back through an assignment, and freeing a damaged block
// would hand a foreign or overrun pointer to the allocator.
class damaged_string : public ::testing::Test {
protected:
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    void SetUp() override { string_.Assign("guarded text"); }

    StringA string_;
};

TEST_F(damaged_string, ends_the_process_when_copied_from_destroyed_or_assigned) {
    struct Guard {
        const char* name;
        std::size_t offset;
    };
    const Guard guards[] = {{"leading", 0}, {"inner", 12}, {"trailing", 17 + CapacityOf(string_)}};
    for (const Guard& guard : guards) {
        SCOPED_TRACE(guard.name);
        unsigned char* at = BlockOf(string_) + guard.offset;
        Write32(at, 0x0000ABCE);
        StringA target;
        EXPECT_DEATH(target.CopyFrom(string_), "");
        EXPECT_DEATH(string_.Destroy(), "");
        EXPECT_DEATH(string_.Assign("x"), "");
        Write32(at, kGuard);
    }
    ExpectWellFormed(string_);
}

TEST_F(damaged_string, negative_length_other_than_minus_one_ends_the_process) {
    EXPECT_DEATH(string_.Assign("abc", -2), "");
    EXPECT_EQ(Text(string_), "guarded text");
}

// A memory manager of another module that records every call and can be told to fail.
class RecordingMemMgr final : public qv::IMemMgr {
public:
    struct Call {
        char op;  // 'A'lloc, 'R'ealloc, 'F'ree, re'L'ease
        void* block;
        std::size_t size;
        bool operator==(const Call&) const = default;
    };

    void* Alloc(std::size_t size) override {
        calls.push_back({'A', nullptr, size});
        if (fail_alloc) return nullptr;
        void* block = std::malloc(size);
        last_result = block;
        return block;
    }
    void* Realloc(void* block, std::size_t size) override {
        calls.push_back({'R', block, size});
        if (fail_realloc) return nullptr;
        void* result = std::realloc(block, size);
        last_result = result;
        return result;
    }
    void Free(void* block) override {
        calls.push_back({'F', block, 0});
        std::free(block);
    }
    void Release() override { calls.push_back({'L', nullptr, 0}); }

    std::vector<Call> calls;
    void* last_result = nullptr;
    bool fail_alloc = false;
    bool fail_realloc = false;
};

// A string built by a host over its own storage: a block and a header that
// the string neither allocated nor may free.
class host_built_string : public ::testing::Test {
protected:
    static constexpr std::size_t kCapacity = 8;

    void SetUp() override {
        header_ = StringHeader{&mem_mgr_, 3, kCapacity, 16, 0, 0, {}};
        Write32(block_.data(), kGuard);
        StringHeader* header = &header_;
        std::memcpy(block_.data() + 4, &header, sizeof header);
        Write32(block_.data() + 12, kGuard);
        std::memcpy(block_.data() + 16, "abc", 4);
        Write32(block_.data() + 17 + kCapacity, kGuard);
        pristine_ = block_;
        RawPointer(string_) = reinterpret_cast<char*>(block_.data() + 16);
    }

    void TearDown() override {
        string_.Destroy();
        EXPECT_EQ(block_, pristine_) << "the host's block is never written";
    }

    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    RecordingMemMgr mem_mgr_;
    StringHeader header_{};
    std::array<unsigned char, kCapacity + kBlockOverhead> block_{};
    std::array<unsigned char, kCapacity + kBlockOverhead> pristine_{};
    StringA string_;
};

TEST_F(host_built_string, growth_allocates_a_fresh_block_and_leaves_the_hosts_alone) {
    string_.Assign("twenty characters!!!");

    // 8 + max(16, 12) raised to the old capacity 8: 24 characters.
    const std::vector<RecordingMemMgr::Call> expected = {{'R', nullptr, 24 + kBlockOverhead}};
    EXPECT_EQ(mem_mgr_.calls, expected) << "a block the string does not own is never resized";
    EXPECT_EQ(Text(string_), "twenty characters!!!");
    EXPECT_EQ(HeaderOf(string_), &header_) << "the host's header stays in use";
    EXPECT_EQ(header_.capacity, 24u);
    EXPECT_EQ(header_.owns_block, 1);
    ExpectWellFormed(string_);

    void* grown = BlockOf(string_);
    mem_mgr_.calls.clear();
    string_.Destroy();
    const std::vector<RecordingMemMgr::Call> released = {{'F', grown, 0}, {'L', nullptr, 0}};
    EXPECT_EQ(mem_mgr_.calls, released) << "the header, owned by the host, is not deleted";
    EXPECT_EQ(RawPointer(string_), nullptr);
}

TEST_F(host_built_string, reserve_copies_the_hosts_characters) {
    ASSERT_TRUE(string_.Reserve(32));
    EXPECT_EQ(Text(string_), "abc");
    EXPECT_EQ(header_.capacity, 32u);
    ExpectWellFormed(string_);
}

TEST_F(host_built_string, destroy_without_owned_block_only_releases) {
    string_.Destroy();
    const std::vector<RecordingMemMgr::Call> expected = {{'L', nullptr, 0}};
    EXPECT_EQ(mem_mgr_.calls, expected);
    EXPECT_EQ(RawPointer(string_), nullptr);
}

TEST_F(host_built_string, failed_realloc_falls_back_to_alloc_and_frees_the_old_block) {
    string_.Assign("twenty characters!!!");
    void* owned = BlockOf(string_);
    mem_mgr_.calls.clear();
    mem_mgr_.fail_realloc = true;

    ASSERT_TRUE(string_.Reserve(100));

    const std::size_t size = 100 + kBlockOverhead;
    const std::vector<RecordingMemMgr::Call> expected = {
        {'R', owned, size}, {'A', nullptr, size}, {'F', owned, 0}};
    EXPECT_EQ(mem_mgr_.calls, expected);
    EXPECT_EQ(static_cast<void*>(BlockOf(string_)), mem_mgr_.last_result);
    EXPECT_EQ(Text(string_), "twenty characters!!!");
    ExpectWellFormed(string_);
}

TEST_F(host_built_string, storage_that_cannot_be_had_changes_nothing_or_ends_the_process) {
    mem_mgr_.fail_realloc = true;
    mem_mgr_.fail_alloc = true;

    EXPECT_FALSE(string_.Reserve(100));
    EXPECT_EQ(RawPointer(string_), reinterpret_cast<char*>(block_.data() + 16));
    EXPECT_EQ(header_.capacity, kCapacity);
    EXPECT_EQ(header_.owns_block, 0);
    EXPECT_EQ(Text(string_), "abc");

    EXPECT_DEATH(string_.Assign("more than eight characters"), "");
    StringA long_source;
    long_source.Assign("more than eight characters");
    EXPECT_DEATH(string_.CopyFrom(long_source), "");
}

// The memory manager that strings made over a caller's storage name: this
// module's, as StringMemMgr would be, recording what it is asked.
class ModuleRecordingMemMgr final : public qv::IMemMgr {
public:
    static ModuleRecordingMemMgr& Instance() noexcept {
        static ModuleRecordingMemMgr instance;
        return instance;
    }
    void* Alloc(std::size_t size) override { return recorder.Alloc(size); }
    void* Realloc(void* block, std::size_t size) override { return recorder.Realloc(block, size); }
    void Free(void* block) override { recorder.Free(block); }
    void Release() override { recorder.Release(); }

    RecordingMemMgr recorder;
};

using RecordedString = qv::StringT<char, ModuleRecordingMemMgr, qv::ChTraitsCRT<char>, 1>;

// A string over a block and header of the caller's (the typed reads keep
// one on the stack): framed as any string is, written in place while a text
// fits, grown onto the memory manager's heap when one does not, and never
// freeing what is the caller's.
class string_over_storage : public ::testing::Test {
protected:
    static constexpr std::size_t kCapacity = 11;

    void SetUp() override { calls().clear(); }
    static std::vector<RecordingMemMgr::Call>& calls() {
        return ModuleRecordingMemMgr::Instance().recorder.calls;
    }
    const unsigned char* characters(const RecordedString& string) const {
        return reinterpret_cast<const unsigned char*>(string.GetText());
    }

    StringHeader header_{};
    unsigned char block_[kCapacity + kBlockOverhead];
};

TEST_F(string_over_storage, is_framed_in_the_callers_block_and_takes_what_fits) {
    RecordedString string(header_, block_);
    EXPECT_EQ(characters(string), block_ + 16);
    EXPECT_STREQ(string.GetText(), "");
    EXPECT_EQ(Read32(block_), kGuard) << "leading guard";
    EXPECT_EQ(Read32(block_ + 12), kGuard) << "inner guard";
    EXPECT_EQ(Read32(block_ + 17 + kCapacity), kGuard) << "trailing guard";
    StringHeader* named = nullptr;
    std::memcpy(&named, block_ + 4, sizeof named);
    EXPECT_EQ(named, &header_);
    EXPECT_EQ(header_.mem_mgr, &ModuleRecordingMemMgr::Instance());
    EXPECT_EQ(header_.capacity, kCapacity);
    EXPECT_EQ(header_.grow_step, 64u);
    EXPECT_EQ(header_.owns_block, 0);
    EXPECT_EQ(header_.owns_header, 0);

    for (const std::string text : {"eleven char", "short", ""}) {
        SCOPED_TRACE(text);
        string.Assign(text.data(), static_cast<std::ptrdiff_t>(text.size()));
        EXPECT_EQ(characters(string), block_ + 16) << "a text that fits stays in the block";
        EXPECT_EQ(std::string(string.GetText(), string.GetLength()), text);
        EXPECT_EQ(block_[16 + text.size()], '\0');
    }
    string.Destroy();
    const std::vector<RecordingMemMgr::Call> released = {{'L', nullptr, 0}};
    EXPECT_EQ(calls(), released) << "nothing allocated, nothing freed";
}

TEST_F(string_over_storage, grows_onto_the_heap_and_frees_only_that) {
    RecordedString string(header_, block_);
    string.Assign("twelve chars");
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].op, 'R');
    EXPECT_EQ(calls()[0].block, nullptr) << "the caller's block is never resized";
    void* grown = ModuleRecordingMemMgr::Instance().recorder.last_result;
    EXPECT_EQ(characters(string), static_cast<unsigned char*>(grown) + 16);
    EXPECT_STREQ(string.GetText(), "twelve chars");
    EXPECT_EQ(header_.owns_block, 1);
    EXPECT_EQ(Read32(block_ + 17 + kCapacity), kGuard) << "the caller's block is left as it was";

    calls().clear();
    string.Destroy();
    const std::vector<RecordingMemMgr::Call> released = {{'F', grown, 0}, {'L', nullptr, 0}};
    EXPECT_EQ(calls(), released) << "the grown block goes; the header is the caller's";
}

TEST_F(string_over_storage, ends_the_process_when_its_block_is_overrun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RecordedString string(header_, block_);
    string.Assign("fits");
    Write32(block_ + 17 + kCapacity, 0);
    EXPECT_DEATH(string.Assign("x"), "");
    EXPECT_DEATH(string.Destroy(), "");
    Write32(block_ + 17 + kCapacity, kGuard);
}

}  // namespace
