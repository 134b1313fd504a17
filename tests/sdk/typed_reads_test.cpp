// The typed reads of the host helper header, through both of its JSON
// parsers: value texts as the library hands them out, read as each type, with
// the value-or-default flag; where a value comes from in each state of the
// cloud and the stored settings; how a miss tells "no such name" from
// "nothing stored"; then the parsers' edge cases and how a read calls
// get_value.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <splitrun/testing/fake_settings_provider.hpp>
#include <string>
#include <vector>

#include "sdk/reads_api.hpp"

namespace splitrun::testing {
namespace {

struct parser_param {
    const char* expected_parser;
    reads_api (*api)();
};

void PrintTo(const parser_param& param, std::ostream* out) {
    *out << param.expected_parser;
}

using settings = std::optional<std::map<std::string, std::string>>;  // none: nothing stored

// A provider whose refreshes can succeed (it has an app id and a version),
// holding `stored` and answering refreshes with `cloud` (none: with what is
// stored). The proofs of
// earlier tests' providers are dropped: one may have lived at this address.
void prepare(fake_settings_provider& provider, const settings& stored, const settings& cloud) {
    provider.set_app_id("typed-reads-test");
    provider.set_app_version("1.0");
    if (stored) {
        provider.set_settings(*stored);
        provider.store_now();
    }
    if (cloud) provider.set_settings(*cloud);
    stored_proof::proof_table::instance().forget(&provider);
}

// The cached_only of each get_value and of each get_values call, in order.
struct read_trace {
    std::vector<std::int32_t> value;
    std::vector<std::int32_t> values;
};

read_trace trace_of(const fake_settings_provider& provider) {
    read_trace trace;
    for (const read_call& call : provider.record().reads) {
        if (call.what == read_call::value) trace.value.push_back(call.cached_only);
        if (call.what == read_call::values) trace.values.push_back(call.cached_only);
    }
    return trace;
}

class typed_reads : public ::testing::TestWithParam<parser_param> {
protected:
    void SetUp() override { prepare(provider, std::map<std::string, std::string>{}, std::nullopt); }
    void store(const std::string& name, const std::string& text) {
        provider.set_setting(name, text);
        provider.store_now();
    }

    const reads_api api = GetParam().api();
    fake_settings_provider provider;
};

TEST_P(typed_reads, unit_got_the_parser_it_asked_for) {
    EXPECT_STREQ(api.parser, GetParam().expected_parser);
}

// One value text and what each typed read makes of it; none: the default.
struct value_case {
    const char* text;
    std::optional<bool> as_bool;
    std::optional<std::int64_t> as_int64;
    std::optional<double> as_double;
    std::optional<std::string> as_string;
    bool object = false;  // read_object_text and read_array_text give the text itself
    bool array = false;
};

const value_case value_cases[] = {
    {"true", true, {}, {}, {}},
    {"0", {}, 0, 0.0, {}},
    {"-12", {}, -12, -12.0, {}},
    {"1e3", {}, 1000, 1000.0, {}},
    {"1.5", {}, {}, 1.5, {}},
    {R"("a\"b")", {}, {}, {}, "a\"b"},
    {R"("\u00e9")", {}, {}, {}, "\xC3\xA9"},
    {R"("{}")", {}, {}, {}, "{}"},
    {"null", {}, {}, {}, {}},
    {"[1]", {}, {}, {}, {}, false, true},
    {"[]", {}, {}, {}, {}, false, true},
    {R"({"a":1})", {}, {}, {}, {}, true, false},
    {R"({"a":[{}]})", {}, {}, {}, {}, true, false},
};

struct defaults {
    bool as_bool;
    std::int64_t as_int64;
    double as_double;
    std::string as_string;
};

// Two sets, so that a read cannot pass by handing out a fixed value.
const defaults default_sets[] = {{false, 7, 2.5, "fallback"}, {true, -7, -2.5, ""}};

template <typename T>
void expect_read(const read_result<T>& got, const std::optional<T>& expected, const T& fallback) {
    EXPECT_EQ(got.status, status::ok);
    if (expected) {
        EXPECT_TRUE(got.from_settings);
        EXPECT_EQ(got.source, value_source::stored);
        EXPECT_EQ(got.value, *expected);
    } else {
        EXPECT_FALSE(got.from_settings);
        EXPECT_EQ(got.source, value_source::default_wrong_type);
        EXPECT_EQ(got.value, fallback);
    }
}

TEST_P(typed_reads, value_texts_against_each_read) {
    for (const value_case& row : value_cases) {
        store("setting", row.text);
        for (const defaults& fallback : default_sets) {
            SCOPED_TRACE(::testing::Message() << row.text << " with default " << fallback.as_int64);
            const read_options cached;
            expect_read(api.read_bool(provider, "setting", fallback.as_bool, cached), row.as_bool,
                        fallback.as_bool);
            expect_read(api.read_int64(provider, "setting", fallback.as_int64, cached), row.as_int64,
                        fallback.as_int64);
            expect_read(api.read_double(provider, "setting", fallback.as_double, cached), row.as_double,
                        fallback.as_double);
            expect_read(api.read_string(provider, "setting", fallback.as_string, cached), row.as_string,
                        fallback.as_string);
            expect_read(api.read_json(provider, "setting", fallback.as_string, cached),
                        std::optional<std::string>(row.text), fallback.as_string);
            const std::optional<std::string> text(row.text);
            expect_read(api.read_object_text(provider, "setting", fallback.as_string, cached),
                        row.object ? text : std::nullopt, fallback.as_string);
            expect_read(api.read_array_text(provider, "setting", fallback.as_string, cached),
                        row.array ? text : std::nullopt, fallback.as_string);
        }
    }
}

TEST_P(typed_reads, missing_setting_gives_the_default) {
    store("other", "true");
    const read_options cached;
    const auto as_bool = api.read_bool(provider, "setting", true, cached);
    const auto as_int64 = api.read_int64(provider, "setting", 42, cached);
    const auto as_double = api.read_double(provider, "setting", 0.25, cached);
    const auto as_string = api.read_string(provider, "setting", "fallback", cached);
    const auto as_json = api.read_json(provider, "setting", "{}", cached);
    EXPECT_EQ(as_bool.value, true);
    EXPECT_EQ(as_int64.value, 42);
    EXPECT_EQ(as_double.value, 0.25);
    EXPECT_EQ(as_string.value, "fallback");
    EXPECT_EQ(as_json.value, "{}");
    for (const bool from_settings : {as_bool.from_settings, as_int64.from_settings, as_double.from_settings,
                                     as_string.from_settings, as_json.from_settings}) {
        EXPECT_FALSE(from_settings);
    }
    for (const std::int32_t read_status :
         {as_bool.status, as_int64.status, as_double.status, as_string.status, as_json.status}) {
        EXPECT_EQ(read_status, status::not_found);
    }
    for (const value_source source :
         {as_bool.source, as_int64.source, as_double.source, as_string.source, as_json.source}) {
        EXPECT_EQ(source, value_source::default_missing);
    }
}

// A miss must tell "no such name" from "nothing stored" without walking every
// setting each time: the first miss walks once and keeps the name with the
// shortest value, later misses read that name. Each step reads a missing
// name and shows the reads it made after the first get_value.
TEST_P(typed_reads, a_miss_reads_one_name_instead_of_every_setting) {
    struct step {
        const char* label;
        std::function<void(fake_settings_provider&)> before;
        value_source source;
        std::vector<std::string> reads;  // "value NAME" or "values", each cached
    };
    const step steps[] = {
        {"first miss: one walk", {}, value_source::default_missing, {"values"}},
        {"second miss: the shortest value's name, no walk", {}, value_source::default_missing, {"value b"}},
        {"that name went: read, then a walk again",
         [](fake_settings_provider& p) {
             p.remove_setting("b");
             ASSERT_EQ(p.refresh(), status::ok);
         },
         value_source::default_missing,
         {"value b", "values"}},
        {"the new proof", {}, value_source::default_missing, {"value c"}},
        {"nothing stored (another provider at this address): never believed unread",
         [](fake_settings_provider& p) { p.forget_stored(); },
         value_source::default_nothing_stored,
         {"value c", "values"}},
    };
    prepare(provider, std::map<std::string, std::string>{{"a", "\"a long text\""}, {"b", "1"}, {"c", "true"}},
            std::nullopt);
    for (const step& row : steps) {
        SCOPED_TRACE(row.label);
        if (row.before) row.before(provider);
        const std::size_t first = provider.record().reads.size();
        const auto got = api.read_int64(provider, "missing", 9, read_options{});
        EXPECT_EQ(got.source, row.source) << value_source_text(got.source);
        EXPECT_EQ(got.status, status::not_found);
        EXPECT_EQ(got.value, 9);
        const std::vector<read_call> reads = provider.record().reads;
        ASSERT_GE(reads.size(), first + 1);
        EXPECT_EQ(reads[first].name, "missing");
        std::vector<std::string> after;
        for (std::size_t i = first + 1; i < reads.size(); ++i) {
            EXPECT_EQ(reads[i].cached_only, 1);
            after.push_back(reads[i].what == read_call::values ? "values" : "value " + reads[i].name);
        }
        EXPECT_EQ(after, row.reads);
    }
}

// Where the value comes from for each state of the cloud and of what is
// stored. The cloud's answer and the stored settings differ, so that a read
// cannot pass by taking the other one.
TEST_P(typed_reads, fallback_by_cloud_and_stored_state) {
    const settings nothing;
    const settings limit_7 = std::map<std::string, std::string>{{"limit", "7"}};
    const settings limit_25 = std::map<std::string, std::string>{{"limit", "25"}};
    const settings other_only = std::map<std::string, std::string>{{"other", "1"}};
    struct fallback_case {
        const char* label;
        bool refresh;
        std::int32_t refresh_status;
        settings stored_before;
        settings cloud_answer;
        std::int64_t value;
        value_source source;
        std::int32_t status;
        std::vector<std::int32_t> get_value_cached_only;  // one entry per get_value call
        std::vector<std::int32_t> get_values_cached_only;
    };
    const fallback_case cases[] = {
        {"cloud up", true, status::ok, limit_7, limit_25, 25, value_source::cloud, status::ok, {0}, {}},
        {"cloud up, nothing stored before",
         true,
         status::ok,
         nothing,
         limit_25,
         25,
         value_source::cloud,
         status::ok,
         {0},
         {}},
        {"cloud up, the answer lacks the name",
         true,
         status::ok,
         limit_7,
         other_only,
         3,
         value_source::default_missing,
         status::not_found,
         {0},
         {1}},
        {"refresh failed, value stored",
         true,
         status::refresh_failed,
         limit_7,
         limit_25,
         7,
         value_source::stored_after_failed_refresh,
         status::refresh_failed,
         {0, 1},
         {}},
        {"refresh failed, nothing stored",
         true,
         status::refresh_failed,
         nothing,
         limit_25,
         3,
         value_source::default_nothing_stored,
         status::refresh_failed,
         {0, 1},
         {1}},
        {"refresh failed, name not stored",
         true,
         status::refresh_failed,
         other_only,
         limit_25,
         3,
         value_source::default_missing,
         status::refresh_failed,
         {0, 1},
         {1}},
        {"stored read, cloud down",
         false,
         status::refresh_failed,
         limit_7,
         limit_25,
         7,
         value_source::stored,
         status::ok,
         {1},
         {}},
        {"stored read, nothing stored",
         false,
         status::ok,
         nothing,
         limit_25,
         3,
         value_source::default_nothing_stored,
         status::not_found,
         {1},
         {1}},
        {"stored read, name not stored",
         false,
         status::ok,
         other_only,
         limit_25,
         3,
         value_source::default_missing,
         status::not_found,
         {1},
         {1}},
    };
    for (const fallback_case& row : cases) {
        SCOPED_TRACE(row.label);
        fake_settings_provider state;
        prepare(state, row.stored_before, row.cloud_answer);
        if (row.refresh_status != status::ok) state.fail_next_refreshes(1, row.refresh_status);
        const auto got = api.read_int64(state, "limit", 3, read_options{row.refresh, {}});
        EXPECT_EQ(got.value, row.value);
        EXPECT_EQ(got.source, row.source) << value_source_text(got.source);
        EXPECT_EQ(got.status, row.status);
        const bool is_setting = row.source == value_source::cloud || row.source == value_source::stored ||
                                row.source == value_source::stored_after_failed_refresh;
        EXPECT_EQ(got.from_settings, is_setting);
        const read_trace trace = trace_of(state);
        EXPECT_EQ(trace.value, row.get_value_cached_only);
        EXPECT_EQ(trace.values, row.get_values_cached_only);
    }
}

TEST_P(typed_reads, null_name_is_refused_without_calling_the_provider) {
    const auto got = api.read_string(provider, nullptr, "fallback", read_options{});
    EXPECT_EQ(got.status, status::invalid_argument);
    EXPECT_FALSE(got.from_settings);
    EXPECT_EQ(got.source, value_source::default_refused);
    EXPECT_EQ(got.value, "fallback");
    EXPECT_TRUE(provider.record().reads.empty());
}

TEST_P(typed_reads, options_choose_the_get_value_entry) {
    struct options_case {
        const char* label;
        read_options options;
        std::optional<std::uint32_t> timeout_ms;
        std::int32_t cached_only;
    };
    const options_case cases[] = {
        {"default: stored values only", read_options{}, std::nullopt, 1},
        {"refresh with the configured time-out", read_options{true, std::nullopt}, std::nullopt, 0},
        {"refresh with a time-out", read_options{true, 250u}, 250u, 0},
        {"stored values, time-out given", read_options{false, 250u}, 250u, 1},
    };
    for (const options_case& row : cases) {
        SCOPED_TRACE(row.label);
        fake_settings_provider state;
        prepare(state, std::map<std::string, std::string>{{"flag", "true"}}, std::nullopt);
        EXPECT_TRUE(api.read_bool(state, "flag", false, row.options).from_settings);
        const std::vector<read_call> reads = state.record().reads;
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].name, "flag");
        EXPECT_EQ(reads[0].timeout_ms, row.timeout_ms);
        EXPECT_EQ(reads[0].cached_only, row.cached_only);
    }
}

// Texts that only a hand-written or unusual answer would hold; both parsers
// must agree on them, and agree with these results.
TEST_P(typed_reads, number_edge_cases) {
    struct number_case {
        const char* text;
        std::optional<std::int64_t> as_int64;
        std::optional<double> as_double;
    };
    constexpr std::int64_t int64_min = (std::numeric_limits<std::int64_t>::min)();
    constexpr std::int64_t int64_max = (std::numeric_limits<std::int64_t>::max)();
    const number_case cases[] = {
        {"9223372036854775807", int64_max, 9223372036854775807.0},
        {"-9223372036854775808", int64_min, -9223372036854775808.0},
        {"9223372036854775808", {}, 9223372036854775808.0},
        {"-9223372036854775809", {}, -9223372036854775808.0},
        {"18446744073709551616", {}, 18446744073709551616.0},
        {"1000.0", 1000, 1000.0},
        {"1.5e1", 15, 15.0},
        {"-2.5E-1", {}, -0.25},
        {"9.3e18", {}, 9.3e18},
        {"-0", 0, 0.0},
        {" 42 ", 42, 42.0},
        {"1e400", {}, {}},
        {"1e-400", 0, 0.0},
        {"01", {}, {}},
        {"1.", {}, {}},
        {".5", {}, {}},
        {"+1", {}, {}},
        {"-", {}, {}},
        {"1e", {}, {}},
        {"1e+", {}, {}},
        {"0x10", {}, {}},
        {"Infinity", {}, {}},
        {"NaN", {}, {}},
        {"1 2", {}, {}},
        {"\"5\"", {}, {}},
        {"true", {}, {}},
        {"", {}, {}},
    };
    for (const number_case& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(api.parse_int64(row.text), row.as_int64);
        EXPECT_EQ(api.parse_double(row.text), row.as_double);
    }
}

TEST_P(typed_reads, string_edge_cases) {
    struct string_case {
        const char* label;
        std::string text;
        std::optional<std::string> expected;
    };
    const string_case cases[] = {
        {"every short escape", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {"surrogate pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {"upper-case hex", R"("\u00C9")", "\xC3\x89"},
        {"three-byte escape", R"("\u20ac")", "\xE2\x82\xAC"},
        {"escaped NUL", R"("a\u0000b")", std::string("a\0b", 3)},
        {"UTF-8 kept as it is", "\"gr\xC3\xBC\xC3\x9F\"", "gr\xC3\xBC\xC3\x9F"},
        {"four-byte UTF-8", "\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80"},
        {"empty", R"("")", ""},
        {"space around", " \"x\"\n", "x"},
        {"lone high surrogate", R"("\ud83d")", {}},
        {"lone low surrogate", R"("\ude00")", {}},
        {"high surrogate before a letter", R"("\ud83d\u0041")", {}},
        {"bad hex digit", R"("\u00g9")", {}},
        {"short escape", R"("\u00e")", {}},
        {"unknown escape", R"("\x41")", {}},
        {"raw tab", "\"a\tb\"", {}},
        {"unterminated", R"("abc)", {}},
        {"escaped closing quote", R"("abc\")", {}},
        {"bare quote inside", R"("a"b")", {}},
        {"invalid byte", "\"\xFF\"", {}},
        {"overlong slash", "\"\xC0\xAF\"", {}},
        {"UTF-8 surrogate", "\"\xED\xA0\x80\"", {}},
        {"cut-off sequence", "\"\xC3\"", {}},
        {"beyond U+10FFFF", "\"\xF4\x90\x80\x80\"", {}},
        {"text after the string", R"("a" x)", {}},
        {"not a string", "abc", {}},
        // The plain runs are taken eight bytes at a time: specials in a later word.
        {"long plain run", "\"abcdefghijklmnopqrstuvwxyz\"", "abcdefghijklmnopqrstuvwxyz"},
        {"escape after a word", R"("abcdefgh\nij")", "abcdefgh\nij"},
        {"UTF-8 after a word", "\"abcdefgh\xC3\xA9\"", "abcdefgh\xC3\xA9"},
        {"DEL is text", "\"abcdefgh\x7F\"", "abcdefgh\x7F"},
        {"control byte in the second word", "\"abcdefghi\x01j\"", {}},
        {"bare quote in the second word", R"("abcdefghi"j")", {}},
        {"invalid byte in the second word", "\"abcdefghij\xFF\"", {}},
    };
    for (const string_case& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(api.parse_string(row.text), row.expected);
    }
}

// Each read gives its own setting's value, whatever the read before it held:
// a text longer than the read's own storage grows onto the heap, and the
// next read starts from its own storage again.
TEST_P(typed_reads, consecutive_reads_give_each_their_own_value) {
    const std::string long_text(10000, 'x');
    store("long", '"' + long_text + '"');
    store("short", R"("y")");
    EXPECT_EQ(api.read_string(provider, "long", "", {}).value, long_text);
    EXPECT_EQ(api.read_string(provider, "short", "", {}).value, "y");
    const auto missing = api.read_string(provider, "missing", "fallback", {});
    EXPECT_EQ(missing.value, "fallback");
    EXPECT_FALSE(missing.from_settings);
    EXPECT_EQ(api.read_json(provider, "short", "", {}).value, R"("y")");
    EXPECT_EQ(api.read_json(provider, "long", "", {}).value, '"' + long_text + '"');
}

TEST_P(typed_reads, bool_edge_cases) {
    struct bool_case {
        const char* text;
        std::optional<bool> expected;
    };
    const bool_case cases[] = {
        {"false", false}, {" true\t", true}, {"True", {}}, {"1", {}},
        {"truex", {}},    {"\"true\"", {}},  {"", {}},
    };
    for (const bool_case& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(api.parse_bool(row.text), row.expected);
    }
}

// The ids as stored, sorted, and "nothing stored" told apart from "in no
// test case", which an empty list alone cannot tell.
TEST(typed_reads_of_ids, ids_by_what_is_stored) {
    using ids = std::vector<std::string>;
    struct ids_case {
        const char* label;
        std::optional<ids> stored;  // none: nothing stored
        ids value;
        bool from_settings;
        std::int32_t status;
        value_source source;
    };
    const ids_case cases[] = {
        {"nothing stored", std::nullopt, {}, false, status::not_found, value_source::default_nothing_stored},
        {"stored, in no test case", ids{}, {}, true, status::ok, value_source::stored},
        {"stored ids, sorted",
         ids{"tc-b", "tc-a", "tc-c"},
         {"tc-a", "tc-b", "tc-c"},
         true,
         status::ok,
         value_source::stored},
    };
    for (const ids_case& row : cases) {
        SCOPED_TRACE(row.label);
        fake_settings_provider state;
        prepare(state, std::map<std::string, std::string>{{"flag", "true"}}, std::nullopt);
        if (row.stored) {
            state.set_testcase_ids(*row.stored);
            state.store_now();
        } else {
            state.forget_stored();
        }
        state.set_testcase_ids({"tc-cloud"});  // the cloud's, not stored: never read
        const auto got = read_testcase_ids(state);
        EXPECT_EQ(got.value, row.value);
        EXPECT_EQ(got.from_settings, row.from_settings);
        EXPECT_EQ(got.status, row.status);
        EXPECT_EQ(got.source, row.source) << value_source_text(got.source);
        for (const read_call& call : state.record().reads) EXPECT_EQ(call.cached_only, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(parsers, typed_reads,
                         ::testing::Values(parser_param{"nlohmann", &reads_with_nlohmann},
                                           parser_param{"built-in", &reads_built_in}),
                         [](const ::testing::TestParamInfo<parser_param>& info) {
                             return info.param.api == &reads_built_in ? std::string("built_in")
                                                                      : std::string("nlohmann");
                         });

}  // namespace
}  // namespace splitrun::testing
