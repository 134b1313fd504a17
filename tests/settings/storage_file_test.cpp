#include "settings/storage_file.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "log_expectation.hpp"
#include "settings/json_reading.hpp"
#include "settings/utf8.hpp"
#include "support/log_capture.hpp"
#include "support/storage_documents.hpp"

namespace splitrun {

void PrintTo(const module_data& d, std::ostream* os) {
    *os << "{app_version " << (d.app_version ? '"' + *d.app_version + '"' : "-") << ", stored ";
    if (d.stored) {
        *os << "{" << d.stored->last_update << ", " << d.stored->settings.json_text() << ", ids [";
        for (const auto& id : d.stored->ids) *os << id << ' ';
        *os << "]}";
    } else {
        *os << "-";
    }
    *os << ", fields [";
    for (const auto& [name, value] : d.fields) *os << name << '=' << value << ' ';
    *os << "]}";
}

namespace {

using json = nlohmann::json;
using testing::expect_single_log_line;
using testing::write_storage_document;

std::string ids_text(const std::unordered_set<std::string>& ids) {
    std::string text;
    for (const auto& id : ids) text += (text.empty() ? "\"" : ",\"") + id + "\"";
    return text;
}

module_data example_data() {
    module_data data;
    data.app_version = "2.5.0";
    data.stored = stored_settings{
        17000000005000000, settings_values(json::parse(R"({"limit":5,"color":"blue"})")), {"tc-17", "tc-42"}};
    data.fields = {{"anon_id", "example-id"}};
    return data;
}

TEST(storage_document_writer, writes_the_example_shape_byte_for_byte) {
    const module_data data = example_data();
    // The ids follow the set's own iteration order.
    const std::string expected = R"({"app_version":"2.5.0","cache":{"ids":[)" + ids_text(data.stored->ids) +
                                 R"(],"last_update":1700000000,"settings":{"color":"blue","limit":5}},)"
                                 R"("fields":[{"name":"anon_id","value":"example-id"}],"version":1})";
    EXPECT_EQ(write_storage_document(data), expected);
}

TEST(storage_document_writer, writes_each_shape_byte_for_byte) {
    struct write_case {
        const char* name;
        module_data (*data)();
        std::string document;
    };
    const write_case cases[] = {
        {"nothing set", [] { return module_data{}; }, R"({"fields":[],"version":1})"},
        {"only a version",
         [] {
             return module_data{"1.2", std::nullopt, {}};
         },
         R"({"app_version":"1.2","fields":[],"version":1})"},
        {"null settings, no ids, time zero",
         [] {
             return module_data{std::nullopt, stored_settings{0, settings_values(nullptr), {}}, {}};
         },
         R"({"cache":{"ids":[],"last_update":0,"settings":null},"fields":[],"version":1})"},
        {"ticks truncated to whole seconds",
         [] {
             return module_data{
                 std::nullopt, stored_settings{17000000009999999, settings_values(1), {"a"}}, {}};
         },
         R"({"cache":{"ids":["a"],"last_update":1700000000,"settings":1},"fields":[],"version":1})"},
        {"negative ticks truncated toward zero",
         [] {
             return module_data{std::nullopt, stored_settings{-15000000, settings_values(1), {}}, {}};
         },
         R"({"cache":{"ids":[],"last_update":-1,"settings":1},"fields":[],"version":1})"},
        {"a time after 2038 in 64 bits",
         [] {
             return module_data{std::nullopt, stored_settings{41024448000000000, settings_values(1), {}}, {}};
         },
         R"({"cache":{"ids":[],"last_update":4102444800,"settings":1},"fields":[],"version":1})"},
        {"field text escaped, non-ASCII as UTF-8",
         [] {
             return module_data{std::nullopt, std::nullopt, {{"n\"1", "a\nb\xC3\xA9"}}};
         },
         "{\"fields\":[{\"name\":\"n\\\"1\",\"value\":\"a\\nb\xC3\xA9\"}],\"version\":1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_storage_document(c.data()), c.document);
    }
}

TEST(storage_document_writer, refuses_fields_that_are_not_utf_8_without_throwing) {
    struct bad_case {
        const char* name;
        std::string field_name;
        std::string field_value;
        const char* log;
    };
    const bad_case cases[] = {
        {"bad value", "anon_id", "a\xFF", "invalid UTF-8 byte at index 1: 0xFF"},
        {"bad name", "\xC3", "v", "incomplete UTF-8 string; last byte: 0xC3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::scoped_log_capture capture;
        module_data data = example_data();
        data.fields.insert_or_assign(c.field_name, c.field_value);
        EXPECT_EQ(write_storage_document(data), std::nullopt);
        expect_single_log_line(save_storage_tag, std::string("Failed to serialize cache file: ") +
                                                     "[json.exception.type_error.316] " + c.log);
    }
}

// Present in every member and unlike anything a case loads, so each case shows
// what it replaced and what it kept.
module_data previous_data() {
    return module_data{"9.9",
                       stored_settings{10000000, settings_values(json::parse(R"({"old":1})")), {"old"}},
                       {{"f", "1"}}};
}

struct read_case {
    const char* name;
    std::string text;
    int result;
    const char* log;  // empty: nothing logged
    void (*change)(module_data&);
};

void no_change(module_data&) {}

const std::string bom = "\xEF\xBB\xBF";

const read_case read_cases[] = {
    {"complete document",
     R"({"app_version":"2.5.0","cache":{"ids":["b","a","b"],"last_update":1700000000,"settings":{"c":"x"}},
        "fields":[{"name":"anon_id","value":"id"},{"name":"k","value":""}],"version":1})",
     0, "",
     [](module_data& d) {
         d = module_data{
             "2.5.0",
             stored_settings{17000000000000000, settings_values(json::parse(R"({"c":"x"})")), {"a", "b"}},
             {{"anon_id", "id"}, {"k", ""}}};
     }},
    {"members in any order, unknown ones ignored",
     R"({"version":1,"zzz":0,"fields":[],"cache":{"settings":null,"other":1,"ids":[],"last_update":2},"app_version":"3"})",
     0, "",
     [](module_data& d) {
         d = module_data{"3", stored_settings{20000000, settings_values(nullptr), {}}, {}};
     }},
    {"a setting whose name holds a zero byte is left out, with a line",
     R"({"version":1,"cache":{"ids":[],"last_update":1,"settings":{"a\u0000b":1,"a":2}}})", 0,
     R"(Setting "a\u0000b" left out: its name holds a zero byte)",
     [](module_data& d) {
         d.stored = stored_settings{10000000, settings_values(json::parse(R"({"a":2})")), {}};
         d.fields.clear();
     }},
    {"version 2 ignored", R"({"version":2,"app_version":"2.0","fields":[]})", 1,
     "Storage file version 2 is not supported", no_change},
    {"version 2.5 ignored", R"({"version":2.5,"fields":[]})", 1, "Storage file version 2.5 is not supported",
     no_change},
    {"version 0 ignored", R"({"version":0,"fields":[]})", 1, "Storage file version 0 is not supported",
     no_change},
    {"version beyond 32 bits ignored", R"({"version":4294967297,"fields":[]})", 1,
     "Storage file version 4294967297 is not supported", no_change},
    {"version 1.7 read as 1", R"({"version":1.7})", 0, "", [](module_data& d) { d.fields.clear(); }},
    {"version true read as 1", R"({"version":true})", 0, "", [](module_data& d) { d.fields.clear(); }},
    {"only a version empties the fields and keeps the rest", R"({"version":1})", 0, "",
     [](module_data& d) { d.fields.clear(); }},
    {"byte-order mark and a second value", bom + R"({"version":1,"app_version":"4"} {"version":2})", 0, "",
     [](module_data& d) {
         d.app_version = "4";
         d.fields.clear();
     }},
    {"empty file", "", 1, "[json.exception.parse_error.101]", no_change},
    {"truncated file", R"({"version":1,"cache":{"ids":["a")", 1, "[json.exception.parse_error.101]",
     no_change},
    {"array at the top", R"([{"version":1}])", 1,
     "[json.exception.type_error.304] cannot use at() with array", no_change},
    {"no version", R"({"app_version":"1","fields":[]})", 1,
     "[json.exception.out_of_range.403] key 'version' not found", no_change},
    {"version a string", R"({"version":"1"})", 1,
     "[json.exception.type_error.302] type must be number, but is string", no_change},
    {"version null", R"({"version":null})", 1,
     "[json.exception.type_error.302] type must be number, but is null", no_change},
    {"app_version null", R"({"version":1,"app_version":null,"fields":[]})", 1,
     "[json.exception.type_error.302] type must be string, but is null", no_change},
    {"app_version a number", R"({"version":1,"app_version":25})", 1,
     "[json.exception.type_error.302] type must be string, but is number", no_change},
    {"cache without ids keeps the version read before it and the fields",
     R"({"version":1,"app_version":"5","cache":{"last_update":1,"settings":{}},"fields":[]})", 1,
     "[json.exception.out_of_range.403] key 'ids' not found", [](module_data& d) { d.app_version = "5"; }},
    {"cache without settings", R"({"version":1,"cache":{"last_update":1,"ids":[]}})", 1,
     "[json.exception.out_of_range.403] key 'settings' not found", no_change},
    {"cache without last_update", R"({"version":1,"cache":{"settings":{},"ids":[]}})", 1,
     "[json.exception.out_of_range.403] key 'last_update' not found", no_change},
    {"cache a string", R"({"version":1,"app_version":"6","cache":"x"})", 1,
     "[json.exception.type_error.304] cannot use at() with string",
     [](module_data& d) { d.app_version = "6"; }},
    {"cache null", R"({"version":1,"cache":null})", 1,
     "[json.exception.type_error.304] cannot use at() with null", no_change},
    {"last_update a string", R"({"version":1,"cache":{"last_update":"1","settings":{},"ids":[]}})", 1,
     "[json.exception.type_error.302] type must be number, but is string", no_change},
    {"ids not an array", R"({"version":1,"cache":{"last_update":1,"settings":{},"ids":"a"}})", 1,
     "[json.exception.type_error.302] type must be array, but is string", no_change},
    {"an id not a string", R"({"version":1,"cache":{"last_update":1,"settings":{},"ids":["a",2]}})", 1,
     "[json.exception.type_error.302] type must be string, but is number", no_change},
    {"last_update fraction truncated", R"({"version":1,"cache":{"last_update":1.9,"settings":0,"ids":[]}})",
     0, "",
     [](module_data& d) {
         d.stored = stored_settings{10000000, settings_values(0), {}};
         d.fields.clear();
     }},
    {"last_update true", R"({"version":1,"cache":{"last_update":true,"settings":0,"ids":[]}})", 0, "",
     [](module_data& d) {
         d.stored = stored_settings{10000000, settings_values(0), {}};
         d.fields.clear();
     }},
    {"last_update negative", R"({"version":1,"cache":{"last_update":-1,"settings":0,"ids":[]}})", 0, "",
     [](module_data& d) {
         d.stored = stored_settings{-10000000, settings_values(0), {}};
         d.fields.clear();
     }},
    {"last_update after 2038", R"({"version":1,"cache":{"last_update":4102444800,"settings":0,"ids":[]}})", 0,
     "",
     [](module_data& d) {
         d.stored = stored_settings{41024448000000000, settings_values(0), {}};
         d.fields.clear();
     }},
    {"last_update beyond the time range",
     R"({"version":1,"cache":{"last_update":922337203686,"settings":0,"ids":[]}})", 1,
     R"(number out of range for "last_update": 922337203686)", no_change},
    {"last_update a huge fraction", R"({"version":1,"cache":{"last_update":-1e300,"settings":0,"ids":[]}})",
     1, R"(number out of range for "last_update")", no_change},
    {"two fields of the same name keep the second",
     R"({"version":1,"fields":[{"name":"anon_id","value":"first"},{"name":"anon_id","value":"second"}]})", 0,
     "",
     [](module_data& d) {
         d.fields = {{"anon_id", "second"}};
     }},
    {"fields null", R"({"version":1,"fields":null})", 0, "", [](module_data& d) { d.fields.clear(); }},
    {"fields an object of elements", R"({"version":1,"fields":{"x":{"name":"a","value":"1"}}})", 0, "",
     [](module_data& d) {
         d.fields = {{"a", "1"}};
     }},
    {"bad element keeps the elements before it",
     R"({"version":1,"fields":[{"name":"a","value":"1"},{"name":"b"},{"name":"c","value":"3"}]})", 1,
     "[json.exception.out_of_range.403] key 'value' not found",
     [](module_data& d) {
         d.fields = {{"a", "1"}};
     }},
    {"element without a name", R"({"version":1,"fields":[{"value":"1"}]})", 1,
     "[json.exception.out_of_range.403] key 'name' not found", [](module_data& d) { d.fields.clear(); }},
    {"element value a number", R"({"version":1,"fields":[{"name":"a","value":1}]})", 1,
     "[json.exception.type_error.302] type must be string, but is number",
     [](module_data& d) { d.fields.clear(); }},
    {"fields a string", R"({"version":1,"fields":"x"})", 1,
     "[json.exception.type_error.304] cannot use at() with string", [](module_data& d) { d.fields.clear(); }},
    {"fields a number", R"({"version":1,"fields":5})", 1,
     "[json.exception.type_error.304] cannot use at() with number", [](module_data& d) { d.fields.clear(); }},
    {"an object of fields is taken in the order of its names, a repeated one the last",
     R"({"version":1,"fields":{"z":{"name":"k","value":"z"},"a":{"name":"k","value":"a1"},"a":{"name":"k","value":"a2"}}})",
     0, "",
     [](module_data& d) {
         d.fields = {{"k", "z"}};
     }},
    {"an object of fields fails at the first in the order of its names",
     R"({"version":1,"fields":{"b":{"name":"x","value":"1"},"a":[]}})", 1,
     "[json.exception.type_error.304] cannot use at() with array", [](module_data& d) { d.fields.clear(); }},
    {"an element's repeated member keeps its last value, other members ignored",
     R"({"version":1,"fields":[{"name":1,"name":"a","value":"v","x":[1,{}]}]})", 0, "",
     [](module_data& d) {
         d.fields = {{"a", "v"}};
     }},
    {"an element's name an object", R"({"version":1,"fields":[{"name":{"a":1},"value":"v"}]})", 1,
     "[json.exception.type_error.302] type must be string, but is object",
     [](module_data& d) { d.fields.clear(); }},
    {"settings outside the cache are not taken",
     R"({"version":1,"settings":{"a":1},"cache":{"ids":[],"last_update":1,"settings":{"b":2}}})", 0, "",
     [](module_data& d) {
         d.stored = stored_settings{10000000, settings_values(json::parse(R"({"b":2})")), {}};
         d.fields.clear();
     }},
    {"a repeated settings replaces the first",
     R"({"version":1,"cache":{"ids":[],"last_update":1,"settings":{"a":1},"settings":5}})", 0, "",
     [](module_data& d) {
         d.stored = stored_settings{10000000, settings_values(5), {}};
         d.fields.clear();
     }},
    {"a repeated cache replaces all the first held",
     R"({"version":1,"cache":{"ids":["x"],"last_update":1,"settings":{"a":1}},"cache":{"ids":[],"last_update":2}})",
     1, "[json.exception.out_of_range.403] key 'settings' not found", no_change},
    {"a repeated ids replaces the first, a bad one too",
     R"({"version":1,"cache":{"ids":[1],"ids":["y"],"last_update":1,"settings":0}})", 0, "",
     [](module_data& d) {
         d.stored = stored_settings{10000000, settings_values(0), {"y"}};
         d.fields.clear();
     }},
    {"ids an object", R"({"version":1,"cache":{"last_update":1,"settings":{},"ids":{"a":"b"}}})", 1,
     "[json.exception.type_error.302] type must be array, but is object", no_change},
    {"an id an array", R"({"version":1,"cache":{"last_update":1,"settings":{},"ids":["a",["b"]]}})", 1,
     "[json.exception.type_error.302] type must be string, but is array", no_change},
    {"version an object", R"({"version":{"v":1}})", 1,
     "[json.exception.type_error.302] type must be number, but is object", no_change},
    {"version false is version 0", R"({"version":false})", 1, "Storage file version false is not supported",
     no_change},
    {"last_update an array", R"({"version":1,"cache":{"last_update":[1],"settings":0,"ids":[]}})", 1,
     "[json.exception.type_error.302] type must be number, but is array", no_change},
};

TEST(storage_document_reader, applies_each_step_until_the_first_error) {
    for (const auto& c : read_cases) {
        SCOPED_TRACE(c.name);
        testing::scoped_log_capture capture;
        module_data data = previous_data();
        module_data expected = previous_data();
        c.change(expected);
        EXPECT_EQ(testing::read_into(c.text, data), c.result);
        EXPECT_EQ(data, expected);
        expect_single_log_line(load_storage_tag, c.log);
    }
}

// Nesting counts over the whole document, where the steps read and where
// they do not.
TEST(storage_document_reader, rejects_nesting_that_would_overflow_the_stack) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The document, the cache and the settings object take three levels.
    const std::string deepest = nested(max_json_depth - 3);
    {
        module_data data;
        ASSERT_EQ(
            testing::read_into(
                R"({"version":1,"cache":{"ids":[],"last_update":1,"settings":{"d":)" + deepest + "}}}", data),
            0);
        EXPECT_EQ(data.stored->settings.find("d"), deepest);
    }
    const std::string cases[] = {
        // Deep enough to exhaust any thread's stack when the value is copied.
        R"({"version":1,"cache":{"last_update":1,"ids":[],"settings":)" + nested(1000000) + "}}",
        // Each one level deeper than the limit.
        R"({"version":1,"cache":{"ids":[],"last_update":1,"settings":{"d":[)" + deepest + "]}}}",
        R"({"version":1,"unknown":)" + nested(max_json_depth) + "}",
        R"({"version":1,"fields":[{"name":"a","value":"b","x":)" + nested(max_json_depth - 2) + "}]}",
        R"({"version":1,"cache":{"ids":)" + nested(max_json_depth - 1) + "}}",
        nested(max_json_depth + 1),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        testing::scoped_log_capture capture;
        module_data data = previous_data();
        EXPECT_EQ(testing::read_into(text, data), 1);
        EXPECT_EQ(data, previous_data());
        expect_single_log_line(load_storage_tag, "JSON nesting deeper than 256 levels");
    }
}

// A syntax error anywhere is the plain parse's error, and nothing applies.
TEST(storage_document_reader, fails_as_the_plain_parse_does) {
    const std::string cases[] = {
        R"({"version":1,"cache":{"settings":{"a":[1,)",
        R"({"version":1,"cache":{"settings":{"a":tru}}})",
        R"({"version":1,"fields":[x],"cache":{}})",
        "{\"version\":1,\"cache\":{\"settings\":{\"\xff\":1}}}",
        R"({"app_version":"1","version":1,"fields":[{"name":"a","value":"b"},])",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        std::string plain_error;
        try {
            parse_first_json_value(text);
        } catch (const json::exception& e) {
            plain_error = e.what();
        }
        ASSERT_FALSE(plain_error.empty());
        testing::scoped_log_capture capture;
        module_data data = previous_data();
        EXPECT_EQ(testing::read_into(text, data), 1);
        EXPECT_EQ(data, previous_data());
        EXPECT_EQ(testing::captured_log_lines(), std::vector<std::string>{load_storage_tag + plain_error});
    }
}

// Names that hold a zero byte would reach the host cut short; they are left
// out of the settings (and only there) and named in the log, as the settings
// are kept: each name once, in the order of the names (not of their escaped
// texts, where "\u0000" would sort after "A").
TEST(storage_document_reader, leaves_out_settings_whose_names_hold_a_zero_byte) {
    testing::scoped_log_capture capture;
    module_data data;
    ASSERT_EQ(
        testing::read_into(
            R"({"version":1,"cache":{"ids":[],"last_update":1,"settings":{"a\u0000b":1,"a":2,"\u0000":{"x":1},"k":{"z\u0000":3},"A\u0000":4,"a\u0000b":5}}})",
            data),
        0);
    EXPECT_EQ(data.stored->settings.json_text(), R"({"a":2,"k":{"z\u0000":3}})");
    const std::string line = std::string(load_storage_tag) + "Setting ";
    const std::vector<std::string> lines = {line + R"("\u0000" left out: its name holds a zero byte)",
                                            line + R"("A\u0000" left out: its name holds a zero byte)",
                                            line + R"("a\u0000b" left out: its name holds a zero byte)"};
    EXPECT_EQ(testing::captured_log_lines(), lines);
}

// The counts with small limits: what is at a limit is read, one more refuses
// the whole document, before any step (a format error included) is looked
// at, and a syntax error first met in the text comes first.
TEST(storage_document_reader, refuses_a_document_over_a_count_whole) {
    constexpr count_limits limits{2, 2, 16};
    const auto cache = [](const std::string& ids, const std::string& settings) {
        return R"({"version":1,"fields":[],"cache":{"ids":)" + ids + R"(,"last_update":1,"settings":)" +
               settings + "}}";
    };
    struct count_case {
        const char* name;
        std::string text;
        const char* refusal;  // empty: read
    };
    const count_case cases[] = {
        {"at every limit", cache(R"(["a","b"])", R"({"x":1,"y":[2]})"), ""},
        {"one setting more", cache("[]", R"({"x":1,"y":2,"z":3})"), "more than 2 settings"},
        {"a repeated setting counts each time", cache("[]", R"({"x":1,"x":2,"x":3})"),
         "more than 2 settings"},
        {"an array's elements are settings", cache("[]", "[1,2,3]"), "more than 2 settings"},
        {"one id more", cache(R"(["a","b","a"])", "{}"), "more than 2 test-case ids"},
        {"values count everywhere", R"({"version":1,"x":[1,2,3,4,5,6,7,8,9,10,11,12,13,14]})",
         "more than 16 JSON values"},
        {"before a format error of the steps", R"({"version":"1","cache":{"ids":[1,2,3]}})",
         "more than 2 test-case ids"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::scoped_log_capture capture;
        module_data data = previous_data();
        const int result = testing::read_into(c.text, data, limits);
        if (*c.refusal == '\0') {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(data.stored->settings.size(), 2u);
            EXPECT_EQ(data.stored->ids.size(), 2u);
            expect_single_log_line(load_storage_tag, "");
            continue;
        }
        EXPECT_EQ(result, 1);
        EXPECT_EQ(data, previous_data());
        expect_single_log_line(load_storage_tag, std::string("Cache file not read: it holds ") + c.refusal +
                                                     "; the next save replaces it");
    }
    testing::scoped_log_capture capture;
    module_data data = previous_data();
    EXPECT_EQ(testing::read_into(R"({"version":1,"x":tru,"cache":{"ids":["a","b","c"]}})", data, limits), 1);
    expect_single_log_line(load_storage_tag, "[json.exception.parse_error.101]");
}

TEST(storage_document_reader, fills_an_empty_provider) {
    module_data data;
    ASSERT_EQ(
        testing::read_into(R"({"version":1,"cache":{"last_update":3,"settings":[],"ids":["x"]}})", data), 0);
    EXPECT_EQ(data, (module_data{
                        std::nullopt, stored_settings{30000000, settings_values(json::array()), {"x"}}, {}}));
}

TEST(storage_document, round_trip_keeps_everything_but_the_sub_second_ticks) {
    module_data written = example_data();
    written.stored->last_update = 41024448001234567;  // after 2038, with a sub-second part
    written.stored->settings =
        settings_values(json::parse(R"({"B":[1,{"x":null}],"a":"\u00e9\n","n":-2.5,"t":true})"));
    written.fields = {{"anon_id", "id"}, {"\xE2\x82\xAC", "q\"\\"}, {"empty", ""}};
    const auto document = write_storage_document(written);
    ASSERT_TRUE(document.has_value());

    module_data loaded;
    ASSERT_EQ(testing::read_into(*document, loaded), 0);
    module_data expected = written;
    expected.stored->last_update = 41024448000000000;
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(loaded.stored->settings.json_text(), written.stored->settings.json_text());
}

TEST(utf8, accepts_exactly_what_the_json_writer_accepts) {
    struct utf8_case {
        const char* name;
        std::string text;
        bool valid;
    };
    const utf8_case cases[] = {
        {"empty", "", true},
        {"ASCII with controls", "a\tb\x7F", true},
        {"two bytes", "\xC3\xA9", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes", "\xF0\x9D\x84\x9E", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"last before the surrogates", "\xED\x9F\xBF", true},
        {"first after the surrogates", "\xEE\x80\x80", true},
        {"lone continuation", "\x80", false},
        {"invalid byte", "\xFF", false},
        {"overlong two bytes", "\xC0\x80", false},
        {"overlong two bytes, C1", "\xC1\xBF", false},
        {"overlong three bytes", "\xE0\x80\x80", false},
        {"overlong four bytes", "\xF0\x80\x80\x80", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"F5 lead", "\xF5\x80\x80\x80", false},
        {"truncated two bytes", "a\xC3", false},
        {"truncated three bytes", "\xE2\x82", false},
        {"truncated four bytes", "\xF0\x9D\x84", false},
        {"bad second byte", "\xC3\x41", false},
        {"bad third byte", "\xE2\x82\x41", false},
        {"bad fourth byte", "\xF0\x9D\x84\x41", false},
        {"valid then invalid", "ok\xC3\xA9\xFE", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.text), c.valid);
        bool writer_accepts = true;
        try {
            (void)json(c.text).dump();
        } catch (const json::type_error&) {
            writer_accepts = false;
        }
        EXPECT_EQ(writer_accepts, c.valid);
    }
}

}  // namespace
}  // namespace splitrun
