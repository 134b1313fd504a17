// The development cloud's answer file and the way it answers a request.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "answer_explanation.hpp"
#include "answer_rules.hpp"
#include "default_answer_file.hpp"
#include "support/rpc_texts.hpp"

namespace {

namespace dev = splitrun::dev_cloud;
using nlohmann::json;

// Bucket values below were worked out apart from this code (FNV-1a, 32 bits,
// over "<experiment>:<value>").
constexpr char rules_file[] = R"({
  "settings": {"color": "grey", "size": 1},
  "ids": ["base_case"],
  "experiments": [
    {"name": "color_test", "bucket_by": "anon_id", "variants": [
      {"id": "color_red", "buckets": [0, 49], "settings": {"color": "red"}},
      {"id": "color_blue", "buckets": [50, 99], "settings": {"color": "blue"}}]},
    {"name": "size_test", "match": {"app_id": ["shop", "shop-beta"]}, "buckets": 10, "variants": [
      {"id": "size_big", "buckets": [0, 4], "settings": {"size": 2}},
      {"buckets": [5, 9]}]},
    {"name": "version_gate", "match": {"app_id": "shop", "app_version": "2.0"}, "variants": [
      {"id": "new_ui", "settings": {"ui": "new"}}]}
  ]
})";

// A hundred thousand levels of arrays: the JSON library copies and writes such a value recursively.
std::string deep_arrays() {
    return std::string(100000, '[') + std::string(100000, ']');
}

dev::answer_file parsed(const char* text) {
    dev::read_result read = dev::read_answer_file(text);
    EXPECT_TRUE(read.file.has_value()) << read.error;
    return read.file.value_or(dev::answer_file{});
}

TEST(dev_cloud_bucket, is_fnv1a_of_experiment_and_value) {
    EXPECT_EQ(dev::bucket_of("color_test", "alice", 100), 63u);
    EXPECT_EQ(dev::bucket_of("color_test", "dave", 100), 47u);
    EXPECT_EQ(dev::bucket_of("size_test", "bob", 10), 4u);
    EXPECT_EQ(dev::bucket_of("foo", "bar", std::numeric_limits<std::uint32_t>::max()), 3072740520u);
}

TEST(dev_cloud_bucket, splits_many_clients_evenly_and_independently_per_experiment) {
    int lower_half = 0;
    int same_half_in_both = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::string client = "client-" + std::to_string(i);
        const bool first = dev::bucket_of("first", client, 100) < 50;
        const bool second = dev::bucket_of("second", client, 100) < 50;
        lower_half += first ? 1 : 0;
        same_half_in_both += first == second ? 1 : 0;
    }
    EXPECT_GT(lower_half, 420);
    EXPECT_LT(lower_half, 580);
    // Experiments that shared buckets would put every client in the same half of both.
    EXPECT_GT(same_half_in_both, 420);
    EXPECT_LT(same_half_in_both, 580);
}

struct choice_case {
    const char* what;
    dev::request_params params;
    std::vector<std::string> ids;
    json settings;
};

TEST(dev_cloud_choice, picks_variants_by_match_and_bucket) {
    const dev::answer_file file = parsed(rules_file);
    const choice_case cases[] = {
        {"another app without an anon id gets the defaults",
         {{"app_id", "other"}, {"app_version", "1.0"}},
         {"base_case"},
         {{"color", "grey"}, {"size", 1}}},
        {"bucket 63 of color_test, bucket 9 of size_test is held out",
         {{"app_id", "shop"}, {"app_version", "1.0"}, {"anon_id", "alice"}},
         {"base_case", "color_blue"},
         {{"color", "blue"}, {"size", 1}}},
        {"a second listed app id matches; bucket 4 of size_test",
         {{"app_id", "shop-beta"}, {"app_version", "1.0"}, {"anon_id", "bob"}},
         {"base_case", "color_blue", "size_big"},
         {{"color", "blue"}, {"size", 2}}},
        {"every match member must hold: version 2.0 of shop",
         {{"app_id", "shop"}, {"app_version", "2.0"}, {"anon_id", "dave"}},
         {"base_case", "color_red", "new_ui"},
         {{"color", "red"}, {"size", 1}, {"ui", "new"}}},
        {"the match keeps another app out of size_test",
         {{"app_id", "other"}, {"app_version", "2.0"}, {"anon_id", "heidi"}},
         {"base_case", "color_red"},
         {{"color", "red"}, {"size", 1}}},
        {"without an anon id only variants without buckets apply",
         {{"app_id", "shop"}, {"app_version", "2.0"}},
         {"base_case", "new_ui"},
         {{"color", "grey"}, {"size", 1}, {"ui", "new"}}},
        {"bucket 30 of color_test, bucket 4 of size_test",
         {{"app_id", "shop"}, {"app_version", "1.0"}, {"anon_id", "heidi"}},
         {"base_case", "color_red", "size_big"},
         {{"color", "red"}, {"size", 2}}},
    };
    for (const choice_case& c : cases) {
        SCOPED_TRACE(c.what);
        const json result = dev::choose_result(file, c.params);
        EXPECT_EQ(result.at("ids").get<std::vector<std::string>>(), c.ids);
        EXPECT_EQ(result.at("settings"), c.settings);
    }
}

TEST(dev_cloud_choice, the_first_variant_whose_range_holds_the_bucket_wins_and_ids_are_not_repeated) {
    const dev::answer_file file = parsed(R"({"ids": ["shared"], "experiments": [
        {"name": "color_test", "variants": [
            {"id": "shared", "buckets": [0, 99], "settings": {"n": 1}},
            {"id": "never", "buckets": [0, 99], "settings": {"n": 2}}]}]})");
    const json result = dev::choose_result(file, {{"anon_id", "alice"}});
    EXPECT_EQ(result.at("ids"), json({"shared"}));
    EXPECT_EQ(result.at("settings"), json({{"n", 1}}));
}

TEST(dev_cloud_choice, buckets_by_the_field_the_experiment_names) {
    const dev::answer_file file = parsed(R"({"experiments": [
        {"name": "device_test", "bucket_by": "device", "variants": [
            {"id": "low", "buckets": [0, 49]}, {"id": "high", "buckets": [50, 99]}]}]})");
    // Bucket 20 for "dave" and 98 for "alice"; the anon id plays no part.
    EXPECT_EQ(dev::choose_result(file, {{"anon_id", "alice"}, {"device", "dave"}}).at("ids"), json({"low"}));
    EXPECT_EQ(dev::choose_result(file, {{"anon_id", "dave"}, {"device", "alice"}}).at("ids"), json({"high"}));
    EXPECT_EQ(dev::choose_result(file, {{"anon_id", "dave"}}).at("ids"), json::array());
}

// Two experiments set "layout", an object: the later one in the file wins and
// replaces the whole value; "color" comes from color_test alone.
constexpr char overlapping_file[] = R"({
  "settings": {"layout": {"columns": 1, "dense": false}, "color": "grey"},
  "experiments": [
    {"name": "color_test", "variants": [
      {"id": "color_red", "buckets": [0, 49], "settings": {"color": "red", "layout": {"columns": 2}}},
      {"id": "color_blue", "buckets": [50, 99], "settings": {"color": "blue"}}]},
    {"name": "layout_test", "match": {"app_id": "shop"}, "variants": [
      {"id": "layout_wide", "settings": {"layout": {"columns": 4}}}]}
  ]
})";

TEST(dev_cloud_explanation, names_the_experiment_whose_value_the_answer_carries) {
    const dev::answer_file file = parsed(overlapping_file);
    struct explain_case {
        const char* what;
        dev::request_params params;
        std::string name;
        std::optional<std::string> experiment;  // none: the default
    };
    const explain_case cases[] = {
        {"dave, bucket 47: red, and the later layout_test wins the layout",
         {{"app_id", "shop"}, {"anon_id", "dave"}},
         "layout",
         "layout_test"},
        {"dave's color comes from color_test",
         {{"app_id", "shop"}, {"anon_id", "dave"}},
         "color",
         "color_test"},
        {"another app: layout_test does not match, color_test sets the layout",
         {{"app_id", "other"}, {"anon_id", "dave"}},
         "layout",
         "color_test"},
        {"alice, bucket 63: blue, which leaves the layout at its default",
         {{"app_id", "other"}, {"anon_id", "alice"}},
         "layout",
         std::nullopt},
        {"no anon id: in no bucket of color_test", {{"app_id", "other"}}, "color", std::nullopt},
        {"a name nothing sets", {{"app_id", "shop"}, {"anon_id", "dave"}}, "missing", std::nullopt},
    };
    for (const explain_case& c : cases) {
        SCOPED_TRACE(c.what);
        const dev::setting_explanation explained = dev::explain_setting(file, c.params, c.name);
        const json settings = dev::choose_result(file, c.params).at("settings");
        // The explanation must give what the cloud answers.
        ASSERT_EQ(explained.value.has_value(), settings.contains(c.name));
        if (explained.value) {
            EXPECT_EQ(*explained.value, settings.at(c.name));
        }
        ASSERT_EQ(explained.decided_by.has_value(), c.experiment.has_value());
        if (c.experiment) {
            EXPECT_EQ(explained.steps.at(*explained.decided_by).experiment, *c.experiment);
        }
        ASSERT_EQ(explained.steps.size(), 2u);
    }

    const dev::setting_explanation dave =
        dev::explain_setting(file, {{"app_id", "shop"}, {"anon_id", "dave"}}, "layout");
    EXPECT_EQ(dave.value, json({{"columns", 4}})) << "replaced whole, not merged with the default";
    const dev::experiment_step& color = dave.steps[0];
    EXPECT_EQ(color.bucket, 47u);
    EXPECT_EQ(color.bucket_value, "dave");
    EXPECT_EQ(color.variant_id, "color_red");
    EXPECT_EQ(color.sets, json({{"columns", 2}})) << "set, then replaced by the later experiment";
    const dev::setting_explanation other =
        dev::explain_setting(file, {{"app_id", "other"}, {"anon_id", "alice"}}, "layout");
    EXPECT_FALSE(other.steps[1].matched);
    EXPECT_EQ(other.steps[1].unmatched_param, "app_id");
    EXPECT_EQ(other.steps[0].bucket, 63u);
    EXPECT_FALSE(other.steps[0].sets);
}

TEST(dev_cloud_choice, the_shipped_answer_file_puts_clients_in_different_test_cases) {
    const dev::answer_file file = parsed(splitrun::testing::default_answer_file);
    const dev::request_params alice = {
        {"app_id", "splitrun-demo"}, {"app_version", "1.0"}, {"anon_id", "alice"}};
    const dev::request_params dave = {
        {"app_id", "splitrun-demo"}, {"app_version", "1.0"}, {"anon_id", "dave"}};
    const json for_alice = dev::choose_result(file, alice);
    const json for_dave = dev::choose_result(file, dave);
    EXPECT_EQ(for_alice.at("ids"), json({"theme_test_light"}));
    EXPECT_EQ(for_dave.at("ids"), json({"theme_test_dark", "one_click_checkout_on"}));
    EXPECT_NE(for_alice.at("settings").at("theme"), for_dave.at("settings").at("theme"));
    EXPECT_EQ(file.cloud.state, dev::cloud_state::up);
}

struct bad_file_case {
    std::string text;
    const char* error;
};

TEST(dev_cloud_answer_file, names_the_faulty_member) {
    const bad_file_case cases[] = {
        {"{\"settings\": {", "not valid JSON"},
        {"[]", "answer file: must be an object"},
        {R"({"clouds": {}})", "answer file.clouds: unknown member"},
        {R"({"cloud": {"stat": "down"}})", "cloud.stat: unknown member"},
        {R"({"cloud": {"state": "sideways"}})", "cloud.state: must be \"up\" or \"down\""},
        {R"({"cloud": {"answer_delay_ms": -1}})", "cloud.answer_delay_ms: must be between 0 and 2147483647"},
        {R"({"cloud": {"up_after_ms": 1.5}})", "cloud.up_after_ms: must be a whole number"},
        {R"({"cloud": {"ask_status": 4294967296}})",
         "cloud.ask_status: must be between -2147483648 and 2147483647"},
        {R"({"settings": [1]})", "settings: must be an object"},
        {R"({"ids": ["a", 1]})", "ids[1]: must be a string"},
        {R"({"experiments": {}})", "experiments: must be an array"},
        {R"({"experiments": [{"variants": [{}]}]})", "experiments[0].name: missing"},
        {R"({"experiments": [{"name": ""}]})", "experiments[0].name: must be a non-empty string"},
        {R"({"experiments": [{"name": "x"}]})", "experiments[0].variants: must be a non-empty array"},
        {R"({"experiments": [{"name": "x", "variants": [{"buckets": [5, 100]}]}]})",
         "experiments[0].variants[0].buckets[1]: must be between 0 and 99"},
        {R"({"experiments": [{"name": "x", "buckets": 4, "variants": [{"buckets": [1, 4]}]}]})",
         "experiments[0].variants[0].buckets[1]: must be between 0 and 3"},
        {R"({"experiments": [{"name": "x", "variants": [{"buckets": [7, 3]}]}]})",
         "experiments[0].variants[0].buckets: first bucket after last bucket"},
        {R"({"experiments": [{"name": "x", "variants": [{"buckets": [1]}]}]})",
         "experiments[0].variants[0].buckets: must be [first, last]"},
        {R"({"experiments": [{"name": "x", "buckets": 0, "variants": [{}]}]})",
         "experiments[0].buckets: must be between 1"},
        {R"({"experiments": [{"name": "x", "match": {"app_id": 3}, "variants": [{}]}]})",
         "experiments[0].match.app_id: must be a string or a non-empty array of strings"},
        {R"({"experiments": [{"name": "x", "variants": [{"id": "a", "ids": []}]}]})",
         "experiments[0].variants[0].ids: unknown member"},
        {R"({"settings": {"a": )" + deep_arrays() + "}}", "arrays and objects nest deeper than 256 levels"},
    };
    for (const bad_file_case& c : cases) {
        SCOPED_TRACE(c.text);
        const dev::read_result read = dev::read_answer_file(c.text);
        EXPECT_FALSE(read.file.has_value());
        EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
    }
}

TEST(dev_cloud_answer_file, members_starting_with_an_underscore_are_notes) {
    const dev::read_result read = dev::read_answer_file(
        R"({"_about": "x", "cloud": {"_why": 1, "state": "down"}, "settings": {"_a": 1}})");
    ASSERT_TRUE(read.file.has_value()) << read.error;
    EXPECT_EQ(read.file->cloud.state, dev::cloud_state::down);
    EXPECT_EQ(read.file->settings, json({{"_a", 1}}));  // a setting, not a note
}

const std::string request_body =
    splitrun::testing::settings_request(R"({"anon_id":"alice","app_id":"shop","app_version":"1.0"})");

struct ask_case {
    const char* what;
    std::optional<std::string> file;
    std::string body;
    std::int32_t timeout_ms;
    std::int32_t status;
    std::uint32_t delay_ms;
};

TEST(dev_cloud_ask, fails_with_a_status_for_each_fault_and_keeps_to_the_time_out) {
    const ask_case cases[] = {
        {"no answer file", std::nullopt, request_body, 1000, dev::ask_status::answer_file_missing, 0},
        {"answer file not JSON", "{", request_body, 1000, dev::ask_status::answer_file_invalid, 0},
        {"cloud down", R"({"cloud": {"state": "down", "answer_delay_ms": 50}})", request_body, 1000,
         dev::ask_status::cloud_down, 0},
        {"slower than the time-out: fails when the time-out ends", R"({"cloud": {"answer_delay_ms": 800}})",
         request_body, 500, dev::ask_status::timed_out, 500},
        {"no time left", R"({"cloud": {"answer_delay_ms": 10}})", request_body, -3,
         dev::ask_status::timed_out, 0},
        {"failing after its delay", R"({"cloud": {"answer_delay_ms": 20, "ask_status": 7}})", request_body,
         1000, 7, 20},
        {"answer file nested too deep", deep_arrays(), request_body, 1000,
         dev::ask_status::answer_file_invalid, 0},
        {"body not JSON", "{}", "get_settings", 1000, dev::ask_status::bad_request, 0},
        {"body nested too deep", "{}",
         R"({"id":2,"method":"get_settings","params":{},"x":)" + deep_arrays() + "}", 1000,
         dev::ask_status::bad_request, 0},
        {"another method", "{}", R"({"id":2,"method":"get_events","params":{}})", 1000,
         dev::ask_status::bad_request, 0},
        {"params not strings", "{}", R"({"id":2,"method":"get_settings","params":{"app_id":1}})", 1000,
         dev::ask_status::bad_request, 0},
        {"slow but in time", R"({"cloud": {"answer_delay_ms": 300}})", request_body, 500, dev::ask_status::ok,
         300},
        {"a delay equal to the time-out is in time", R"({"cloud": {"answer_delay_ms": 500}})", request_body,
         500, dev::ask_status::ok, 500},
    };
    for (const ask_case& c : cases) {
        SCOPED_TRACE(c.what);
        const dev::ask_outcome outcome = dev::answer_request(c.file, c.body, c.timeout_ms);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.delay_ms, c.delay_ms);
        EXPECT_EQ(outcome.answer.empty(), c.status != dev::ask_status::ok);
        EXPECT_EQ(outcome.error.empty(), c.status == dev::ask_status::ok) << outcome.error;
    }
}

TEST(dev_cloud_ask, answers_a_json_rpc_result_for_the_request) {
    const dev::ask_outcome outcome = dev::answer_request(std::string(rules_file), request_body, 5000);
    ASSERT_EQ(outcome.status, dev::ask_status::ok) << outcome.error;
    const json answer = json::parse(outcome.answer);
    EXPECT_EQ(answer.at("id"), 2);
    EXPECT_EQ(answer.at("jsonrpc"), "2.0");
    EXPECT_EQ(answer.at("result").at("ids"), json({"base_case", "color_blue"}));
    EXPECT_EQ(answer.at("result").at("settings").at("color"), "blue");
}

// An invalid file brings the cloud up at once: its requests then fail at once with the reason, where a
// cloud kept down would let each of them wait out its time-out.
TEST(dev_cloud_up, is_reported_after_the_files_delay_while_it_says_up_and_at_once_when_it_is_invalid) {
    struct up_case {
        const char* what;
        std::optional<std::string> file;
        std::optional<std::uint32_t> delay_ms;
        const char* reason;  // empty: none
    };
    const up_case cases[] = {
        {"no answer file", std::nullopt, std::nullopt, "missing or unreadable"},
        {"not JSON", "not json", 0u, "not valid JSON"},
        {"a misspelt member", R"({"cloud": {"stat": "up"}})", 0u, "cloud.stat: unknown member"},
        {"nested too deep", deep_arrays(), 0u, "arrays and objects nest deeper than 256 levels"},
        {"down", R"({"cloud": {"state": "down", "up_after_ms": 5}})", std::nullopt, "says the cloud is down"},
        {"up after its delay", R"({"cloud": {"up_after_ms": 25}})", 25u, ""},
        {"up after the usual delay", "{}", dev::cloud_behaviour{}.up_after_ms, ""},
    };
    for (const up_case& c : cases) {
        SCOPED_TRACE(c.what);
        const dev::up_decision up = dev::cloud_up_delay(c.file);
        EXPECT_EQ(up.delay_ms, c.delay_ms);
        EXPECT_NE(up.reason.find(c.reason), std::string::npos) << up.reason;
        EXPECT_EQ(up.reason.empty(), c.reason[0] == '\0') << up.reason;
    }
}

}  // namespace
