// What splitrun-cli prints, for people and for scripts: the --json forms are
// parsed back and compared as JSON, the text forms line by line.
#include "cli_output.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

namespace cli = splitrun::cli;
using nlohmann::json;

// One JSON document on one line, or a test failure.
json parsed_line(const std::string& output) {
    EXPECT_FALSE(output.empty());
    EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line, ending in a line end: " << output;
    json document = json::parse(output, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << output;
    return document;
}

const std::vector<cli::setting_text> settings = {
    {"checkout", R"({"button":"Buy now","one_click":true})"},
    {"max_items", "20"},
    {"theme", "\"dark\""},
    {"welcome",
     "\"Gr\xC3\xBC\xC3\x9F"
     "e \\\"you\\\"\""},
};

TEST(cli_output, json_forms_carry_the_values_as_json) {
    EXPECT_EQ(parsed_line(cli::format_value("theme", "\"dark\"", true)),
              json({{"name", "theme"}, {"value", "dark"}}));
    EXPECT_EQ(parsed_line(cli::format_value("checkout", settings[0].second, true)),
              json({{"name", "checkout"}, {"value", {{"button", "Buy now"}, {"one_click", true}}}}));
    EXPECT_EQ(parsed_line(cli::format_values(settings, true)),
              json({{"settings",
                     {{"checkout", {{"button", "Buy now"}, {"one_click", true}}},
                      {"max_items", 20},
                      {"theme", "dark"},
                      {"welcome",
                       "Gr\xC3\xBC\xC3\x9F"
                       "e \"you\""}}}}));
    EXPECT_EQ(parsed_line(cli::format_values({}, true)), json({{"settings", json::object()}}));
    EXPECT_EQ(parsed_line(cli::format_ids({"tc-b", "tc-a"}, true)), json({{"ids", {"tc-a", "tc-b"}}}));
    EXPECT_EQ(parsed_line(cli::format_ids({}, true)), json({{"ids", json::array()}}));
    // A text that is no JSON (the library never hands one out) stays a string.
    EXPECT_EQ(parsed_line(cli::format_value("odd", "not json", true))["value"], "not json");
}

TEST(cli_output, text_forms_keep_the_value_texts) {
    EXPECT_EQ(cli::format_value("theme", "\"dark\"", false), "\"dark\"\n");
    EXPECT_EQ(cli::format_values(settings, false),
              "checkout = {\"button\":\"Buy now\",\"one_click\":true}\nmax_items = 20\ntheme = \"dark\"\n"
              "welcome = \"Gr\xC3\xBC\xC3\x9F"
              "e \\\"you\\\"\"\n");
    EXPECT_EQ(cli::format_ids({"tc-b", "tc-a"}, false), "tc-a\ntc-b\n");
    EXPECT_EQ(cli::format_ids({}, false), "");
}

TEST(cli_output, an_update_tells_what_changed) {
    splitrun::settings_changes changes;
    changes.added = {{"accent", "\"#f80\""}};
    changes.changed = {{"theme", "\"light\"", "\"dark\""}};
    changes.removed = {{"old", "[1]"}};
    changes.entered = {"tc-new"};
    changes.left = {"tc-old", "tc-older"};
    const cli::update_stamp stamp{3, "12:00:01", "2024-03-05T11:00:01Z"};

    EXPECT_EQ(parsed_line(cli::format_update(stamp, changes, true)),
              json({{"update", 3},
                    {"at", "2024-03-05T11:00:01Z"},
                    {"added", {{"accent", "#f80"}}},
                    {"changed", {{"theme", {{"before", "light"}, {"after", "dark"}}}}},
                    {"removed", {{"old", {1}}}},
                    {"entered", {"tc-new"}},
                    {"left", {"tc-old", "tc-older"}}}));
    EXPECT_EQ(cli::format_update(stamp, changes, false),
              "update 3 at 12:00:01\n"
              "  + accent = \"#f80\"\n"
              "  ~ theme = \"dark\" (was \"light\")\n"
              "  - old (was [1])\n"
              "  test cases entered: tc-new\n"
              "  test cases left: tc-old, tc-older\n");

    const splitrun::settings_changes none;
    EXPECT_EQ(cli::format_update(stamp, none, false), "update 3 at 12:00:01: no change\n");
    EXPECT_EQ(parsed_line(cli::format_update(stamp, none, true)), json({{"update", 3},
                                                                        {"at", "2024-03-05T11:00:01Z"},
                                                                        {"added", json::object()},
                                                                        {"changed", json::object()},
                                                                        {"removed", json::object()},
                                                                        {"entered", json::array()},
                                                                        {"left", json::array()}}));
}

TEST(cli_output, versions_name_each_file) {
    const cli::file_version program{"C:\\t\\splitrun-cli.exe", "0.1.0.0", ""};
    const cli::file_version library{"C:\\t\\splitrun.dll", "0.1.0.0", ""};
    const cli::file_version missing{"C:\\t\\splitrun.dll", std::nullopt,
                                    "cannot read the version of C:\\t\\splitrun.dll"};
    EXPECT_EQ(cli::format_versions(program, library, false),
              "splitrun-cli 0.1.0.0 (C:\\t\\splitrun-cli.exe)\nsplitrun.dll 0.1.0.0 (C:\\t\\splitrun.dll)\n");
    EXPECT_EQ(cli::format_versions(program, missing, false),
              "splitrun-cli 0.1.0.0 (C:\\t\\splitrun-cli.exe)\nsplitrun.dll: cannot read the version of "
              "C:\\t\\splitrun.dll\n");
    EXPECT_EQ(parsed_line(cli::format_versions(program, missing, true)),
              json({{"splitrun-cli", {{"path", "C:\\t\\splitrun-cli.exe"}, {"version", "0.1.0.0"}}},
                    {"splitrun.dll",
                     {{"path", "C:\\t\\splitrun.dll"},
                      {"version", nullptr},
                      {"problem", "cannot read the version of C:\\t\\splitrun.dll"}}}}));
}

}  // namespace
