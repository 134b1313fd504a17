// splitrun_overrides.json as splitrun-cli reads and writes it, and the rule
// each mode gives a read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "overridden_reads.hpp"
#include "overrides_file.hpp"

namespace {

namespace cli = splitrun::cli;
using cli::override_mode;
using cli::value_origin;

std::string nested_arrays(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// `count` copies of `element`, comma-separated.
std::string repeated(const std::string& element, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + element;
    return text;
}

TEST(cli_overrides_file, reads_each_member_of_the_format) {
    const cli::overrides_read read = cli::read_overrides(
        "\xEF\xBB\xBF"
        R"({"version":1,"mode":"remote_over_local","_note":"QA ticket 17",
            "settings":{"theme":"dark","limits":{"max":[1,2]},"zero":0},"testcase_ids":["qa_b","qa_a"]})");
    ASSERT_TRUE(read.file) << read.error;
    EXPECT_EQ(read.file->mode, override_mode::remote_over_local);
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"limits", R"({"max":[1,2]})"}, {"theme", R"("dark")"}, {"zero", "0"}};
    EXPECT_EQ(read.file->settings, settings);
    EXPECT_EQ(read.file->testcase_ids, (std::vector<std::string>{"qa_b", "qa_a"}));

    const cli::overrides_read minimal = cli::read_overrides(R"({"version":1})");
    ASSERT_TRUE(minimal.file) << minimal.error;
    EXPECT_EQ(minimal.file->mode, override_mode::local_over_remote);
    EXPECT_TRUE(minimal.file->settings.empty());
    EXPECT_FALSE(minimal.file->testcase_ids) << "absent ids are not forced";
    const cli::overrides_read no_ids = cli::read_overrides(R"({"version":1,"testcase_ids":[]})");
    ASSERT_TRUE(no_ids.file) << no_ids.error;
    EXPECT_EQ(no_ids.file->testcase_ids, std::vector<std::string>{}) << "an empty list forces no test case";
}

TEST(cli_overrides_file, a_faulty_file_is_refused_whole_with_its_reason) {
    struct fault_case {
        std::string text;
        const char* reason;
    };
    const fault_case cases[] = {
        {"", "not valid JSON"},
        {R"({"version":1} {"version":1})", "not valid JSON"},
        {R"({"version":1,"settings":{"a":1})", "not valid JSON"},
        {"[1]", "not a JSON object"},
        {R"({"settings":{}})", "\"version\" is missing"},
        {R"({"version":2})", "\"version\" is 2, not 1"},
        {R"({"version":"1"})", "\"version\" is \"1\", not 1"},
        {R"({"version":1.5})", "not 1"},
        {R"({"version":1,"mode":3})", "\"mode\" is not a string"},
        {R"({"version":1,"mode":"local"})", "\"mode\" is \"local\", not local_over_remote"},
        {R"({"version":1,"settings":[]})", "\"settings\" is not an object"},
        {R"({"version":1,"settings":{"a\u0000b":1}})", "NUL"},
        {R"({"version":1,"testcase_ids":"qa"})", "\"testcase_ids\" is not an array"},
        {R"({"version":1,"testcase_ids":["qa",7]})", "holds 7, not a string"},
        {R"({"version":1,"testcase_id":["qa"]})", "unknown member \"testcase_id\""},
        {R"({"version":1,"settings":{"deep":)" + nested_arrays(255) + "}}", "deeper than 256 levels"},
        {R"({"version":1,"settings":{"big":")" + std::string(cli::max_overrides_file_bytes, 'x') + "\"}}",
         "more than the 1048576 allowed"},
        // Every occurrence counts, also of a name or id that comes again.
        {R"({"version":1,"settings":{)" + repeated(R"("a":0)", 100001) + "}}",
         "it holds more than 100000 settings"},
        {R"({"version":1,"testcase_ids":[)" + repeated(R"("")", 100001) + "]}",
         "it holds more than 100000 test-case ids"},
        {R"({"version":1,"_note":[)" + repeated("0", 250000) + "]}", "it holds more than 250000 JSON values"},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        const cli::overrides_read read = cli::read_overrides(c.text);
        EXPECT_FALSE(read.file);
        EXPECT_NE(read.error.find(c.reason), std::string::npos) << read.error;
    }
    // The deepest nesting allowed is read, and so are counts at their limits.
    EXPECT_TRUE(cli::read_overrides(R"({"version":1,"settings":{"deep":)" + nested_arrays(254) + "}}").file);
    const cli::overrides_read at_limits =
        cli::read_overrides(R"({"version":1,"settings":{)" + repeated(R"("a":0)", 100000) +
                            R"(},"testcase_ids":[)" + repeated(R"("")", 100000) + "]}");
    ASSERT_TRUE(at_limits.file) << at_limits.error;
    EXPECT_EQ(at_limits.file->testcase_ids->size(), 100000u);
}

TEST(cli_overrides_file, edits_come_back_from_the_written_file) {
    cli::overrides edited;
    EXPECT_FALSE(edited.set("theme", R"("dark")"));
    EXPECT_FALSE(edited.set("alpha", "1"));
    EXPECT_TRUE(edited.set("theme", R"("light")"));
    EXPECT_FALSE(edited.remove("missing"));
    EXPECT_FALSE(edited.set("gone", "null"));
    EXPECT_TRUE(edited.remove("gone"));
    edited.mode = override_mode::local_only;
    edited.testcase_ids = std::vector<std::string>{"qa_1"};

    std::string error;
    const std::string text = cli::write_overrides(edited, error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n  \"mode\": \"local_only\",", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
    const cli::overrides_read read = cli::read_overrides(text);
    ASSERT_TRUE(read.file) << read.error;
    EXPECT_EQ(read.file->mode, override_mode::local_only);
    EXPECT_EQ(read.file->settings, edited.settings);
    EXPECT_EQ(read.file->testcase_ids, edited.testcase_ids);
    ASSERT_NE(read.file->find("theme"), nullptr);
    EXPECT_EQ(*read.file->find("theme"), R"("light")");

    // A value that would take the file past its limit is not written.
    edited.set("huge", '"' + std::string(cli::max_overrides_file_bytes, 'x') + '"');
    EXPECT_EQ(cli::write_overrides(edited, error), "");
    EXPECT_NE(error.find("more than the"), std::string::npos) << error;
}

TEST(cli_overrides_file, a_value_from_the_command_line_must_be_one_json_value) {
    EXPECT_EQ(cli::compact_json_value(R"( {"b": [1, 2], "a": "x"} )"), R"({"a":"x","b":[1,2]})");
    EXPECT_EQ(cli::compact_json_value("-1"), "-1");
    for (const std::string& text :
         std::vector<std::string>{"dark", "", "1 2", "{\"a\":}", nested_arrays(257)})
        EXPECT_FALSE(cli::compact_json_value(text)) << text.substr(0, 20);
}

// The library returned `library` for the name (or none); the overrides force
// `forced` (or nothing) in `mode`.
// The library applies the overrides itself: a read shows what it returned,
// marked as forced when the file forces that name and the library returned
// the forced value (a build without overrides, or remote_over_local with the
// cloud's value, returns another).
TEST(cli_override_rules, a_value_is_marked_forced_when_the_library_returned_the_forced_one) {
    struct mark_case {
        const char* what;
        std::optional<std::string> library;
        bool forced;
        value_origin origin;
    };
    const mark_case cases[] = {
        {"the forced value served", "\"forced\"", true, value_origin::override_file},
        {"the cloud's served over it", "\"cloud\"", true, value_origin::cloud},
        {"not forced", "\"cloud\"", false, value_origin::cloud},
        {"nothing returned", std::nullopt, true, value_origin::cloud},
    };
    for (const mark_case& c : cases) {
        SCOPED_TRACE(c.what);
        cli::overrides file;
        if (c.forced) file.set("theme", "\"forced\"");
        const auto shown = cli::resolve_setting("theme", c.library, value_origin::cloud, &file);
        ASSERT_EQ(shown.has_value(), c.library.has_value()) << "only what the library returned is shown";
        if (!shown) continue;
        EXPECT_EQ(shown->value, *c.library);
        EXPECT_EQ(shown->origin, c.origin);
    }
    const auto no_file = cli::resolve_setting("theme", "\"stored\"", value_origin::stored, nullptr);
    ASSERT_TRUE(no_file);
    EXPECT_EQ(no_file->origin, value_origin::stored);
}

TEST(cli_override_rules, all_settings_come_sorted_by_name_with_their_marks) {
    cli::overrides file;
    file.set("b_forced_only", "2");
    file.set("c_both", "\"forced\"");
    const auto describe = [](const std::vector<cli::sourced_setting>& settings) {
        std::string text;
        for (const auto& s : settings)
            text += s.name + "=" + s.value + "@" + cli::origin_name(s.origin) + " ";
        return text;
    };
    const std::vector<cli::setting_text> local_wins = {
        {"c_both", "\"forced\""}, {"b_forced_only", "2"}, {"a_cloud_only", "1"}};
    EXPECT_EQ(describe(cli::resolve_settings(local_wins, value_origin::stored, &file)),
              "a_cloud_only=1@stored b_forced_only=2@override c_both=\"forced\"@override ");
    const std::vector<cli::setting_text> remote_wins = {
        {"c_both", "\"cloud\""}, {"b_forced_only", "2"}, {"a_cloud_only", "1"}};
    EXPECT_EQ(describe(cli::resolve_settings(remote_wins, value_origin::cloud, &file)),
              "a_cloud_only=1@cloud b_forced_only=2@override c_both=\"cloud\"@cloud ");
}

TEST(cli_override_rules, ids_are_marked_forced_when_they_are_the_forced_list) {
    const std::vector<std::string> cloud_ids = {"tc_cloud"};
    const std::vector<std::string> forced_ids = {"qa_1", "qa_2"};
    cli::overrides file;
    EXPECT_FALSE(cli::resolve_ids(cloud_ids, &file)->forced) << "ids not forced";
    EXPECT_FALSE(cli::resolve_ids(std::nullopt, &file)) << "nothing stored, nothing returned";
    file.testcase_ids = forced_ids;
    EXPECT_TRUE(cli::resolve_ids(forced_ids, &file)->forced);
    EXPECT_EQ(cli::resolve_ids(forced_ids, &file)->ids, forced_ids);
    EXPECT_FALSE(cli::resolve_ids(cloud_ids, &file)->forced) << "the cloud's served over them";
    EXPECT_EQ(cli::resolve_ids(cloud_ids, &file)->ids, cloud_ids);
}

}  // namespace
