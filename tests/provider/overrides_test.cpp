// splitrun_overrides.json: values and test-case ids forced on one machine,
// in each mode, edited and removed while the provider runs, and never stored
// or reported.
#include <thread>

#include "provider/provider_fixture.hpp"
#include "settings/count_limits.hpp"

namespace {

using namespace splitrun;
using namespace splitrun::testing;
using namespace std::chrono_literals;

constexpr char cloud_answer[] = R"({"ids":["c1"],"settings":{"a":1,"b":2}})";

std::string overrides_file(const char* mode, const char* ids = R"(["f1"])") {
    return std::string(R"({"version":1,"mode":")") + mode +
           R"(","settings":{"a":9,"z":{"k":"v"}},"testcase_ids":)" + ids + "}";
}

class overrides_test : public provider_test {
protected:
    std::filesystem::path file() const { return folder / "splitrun_overrides.json"; }
    // The host's consent, without which the file is not read.
    void allow() { ASSERT_EQ(provider->allow_overrides(1), status::ok); }
    // The folder set with the overrides in place and allowed, the cloud's answer stored.
    void bring_up(const std::string& overrides) {
        write_text(file(), overrides);
        allow();
        identify(*provider);
        fake_cloud().answer_with(cloud_answer);
        ASSERT_NE(read_value("a", 0), "(failed)");
    }
    std::string read_value(const char* name, std::int32_t cached_only = 1) {
        string value;
        const std::int32_t status = provider->get_value(name, value, cached_only);
        if (status == status::not_found) return "(none)";
        if (status != status::ok) return "(failed)";
        return value.GetText();
    }
};

TEST_F(overrides_test, the_file_is_read_only_once_the_host_allows_it_and_its_source_is_told) {
    write_text(file(), overrides_file("local_over_remote"));
    identify(*provider);
    fake_cloud().answer_with(cloud_answer);
    ASSERT_EQ(read_value("a", 0), "1");
    EXPECT_TRUE(
        log_contains("Overrides file ignored: " + file().string() + ": the host has not allowed overrides"));
    std::int32_t origin = 0;
    ASSERT_EQ(provider->get_value_source("a", origin), status::ok);
    EXPECT_EQ(origin, value_origin::cloud);

    allow();
    EXPECT_EQ(read_value("a"), "9");
    struct source_case {
        const char* name;
        std::int32_t result;
        std::int32_t origin;
    };
    for (const source_case& c :
         {source_case{"a", status::ok, value_origin::overridden},
          source_case{"z", status::ok, value_origin::overridden},
          source_case{"b", status::ok, value_origin::cloud}, source_case{"none", status::not_found, 0}}) {
        SCOPED_TRACE(c.name);
        origin = 0;
        EXPECT_EQ(provider->get_value_source(c.name, origin), c.result);
        EXPECT_EQ(origin, c.origin);
    }
    EXPECT_EQ(provider->get_value_source(nullptr, origin), status::invalid_argument);
    status_snapshot snapshot;
    ASSERT_EQ(provider->get_status(snapshot), status::ok);
    EXPECT_EQ(snapshot.overrides, overrides_state::active);
    EXPECT_EQ(snapshot.overridden_settings, 2u);
    EXPECT_EQ(snapshot.testcase_ids_forced, 1);

    // Taken back: nothing forced from then on.
    ASSERT_EQ(provider->allow_overrides(0), status::ok);
    EXPECT_EQ(read_value("a"), "1");
    EXPECT_EQ(ids_of(*provider), std::vector<std::string>{"c1"});
    ASSERT_EQ(provider->get_status(snapshot), status::ok);
    EXPECT_EQ(snapshot.overrides, overrides_state::not_allowed);
}

TEST_F(overrides_test, a_file_made_once_allowed_is_seen_by_the_request_thread_without_a_refresh) {
    recording_listener listener;
    provider->add_listener(&listener);
    allow();
    identify(*provider);
    provider->set_update_interval(3'600'000);
    fake_cloud().answer_with(cloud_answer);
    ASSERT_EQ(read_value("a", 0), "1");
    ASSERT_TRUE(listener.wait_for_publications(1, 5s));
    const std::size_t requests = fake_cloud().request_count();
    write_text(file(), overrides_file("local_over_remote"));
    ASSERT_TRUE(listener.wait_for_publications(2, 5s));
    EXPECT_EQ(read_value("a"), "9");
    EXPECT_EQ(fake_cloud().request_count(), requests);
    provider.reset();
}

TEST_F(overrides_test, each_mode_serves_its_mix_of_forced_and_cloud_values) {
    struct mode_case {
        const char* mode;
        const char* a;
        std::vector<std::string> ids;
        std::size_t requests;  // of the bring-up's refresh and one more
    };
    const mode_case cases[] = {
        {"local_over_remote", "9", {"f1"}, 2},
        {"remote_over_local", "1", {"c1"}, 2},  // the cloud's ids are there, so they serve
        {"local_only", "9", {"f1"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        provider = std::make_unique<settings_provider_impl>();
        fake_cloud().reset();
        std::filesystem::remove(storage_file());
        bring_up(overrides_file(c.mode));
        EXPECT_EQ(read_value("a", 0), c.a);
        EXPECT_EQ(read_value("b"), c.requests == 0 ? "(none)" : "2");  // local_only never asked the cloud
        EXPECT_EQ(read_value("z"), R"({"k":"v"})");                    // a name only the overrides have
        EXPECT_EQ(ids_of(*provider), c.ids);
        EXPECT_EQ(fake_cloud().request_count(), c.requests);
    }
}

TEST_F(overrides_test, forced_values_serve_while_the_cloud_is_down_and_a_failed_refresh_stays_a_failure) {
    write_text(file(), overrides_file("local_over_remote"));
    allow();
    identify(*provider);
    fake_cloud().fail_with(7);
    EXPECT_EQ(read_value("a", 0), "(failed)");
    EXPECT_EQ(read_value("a"), "9");
    EXPECT_EQ(ids_of(*provider), std::vector<std::string>{"f1"});
}

TEST_F(overrides_test, nothing_forced_is_stored_or_reported) {
    provider->enable_tolva_report("key", "event-app");
    bring_up(overrides_file("local_over_remote", R"(["forced-1","forced-2"])"));
    fake_cloud().answer_with(R"({"ids":["c2"],"settings":{"a":3}})");
    ASSERT_EQ(read_value("a", 0), "9");
    const auto saved = nlohmann::json::parse(read_text(storage_file()));
    EXPECT_EQ(saved["cache"]["settings"], nlohmann::json::parse(R"({"a":3})"));
    EXPECT_EQ(saved["cache"]["ids"], nlohmann::json::parse(R"(["c2"])"));
    const auto reports = fake_cloud().reports();
    ASSERT_EQ(reports.size(), 2u);  // nothing to c1, then c1 to c2: the cloud's ids only
    EXPECT_EQ(reports[1].old_ids, std::unordered_set<std::string>{"c1"});
    EXPECT_EQ(reports[1].new_ids, std::unordered_set<std::string>{"c2"});
}

TEST_F(overrides_test, an_edit_and_a_removal_are_seen_without_a_restart_and_published) {
    recording_listener listener;
    provider->add_listener(&listener);
    bring_up(overrides_file("local_over_remote"));  // its refresh starts the thread and is published
    ASSERT_TRUE(listener.wait_for_publications(1, 5s));
    // The thread looks at the file about once a second while there is one.
    write_text(file(), R"({"version":1,"settings":{"a":42}})");
    ASSERT_TRUE(listener.wait_for_publications(2, 5s));
    EXPECT_EQ(read_value("a"), "42");
    EXPECT_EQ(ids_of(*provider), std::vector<std::string>{"c1"});  // ids no longer forced
    EXPECT_TRUE(log_contains("Overrides active from " + file().string() +
                             ": 1 setting, ids not forced, mode local_over_remote"));

    std::filesystem::remove(file());
    ASSERT_TRUE(listener.wait_for_publications(3, 5s));
    EXPECT_EQ(read_value("a"), "1");  // the cloud's again
    EXPECT_TRUE(log_contains("Overrides no longer active: " + file().string()));
    const auto published = listener.settings();
    EXPECT_EQ(published.back(), "b=2");
    provider.reset();
}

TEST_F(overrides_test, a_file_that_is_not_valid_is_ignored_whole_with_its_reason) {
    struct bad_case {
        std::string text;
        const char* reason;
    };
    std::string many_ids = R"({"version":1,"testcase_ids":[)";
    for (std::size_t i = 0; i <= overrides_count_limits.ids; ++i) many_ids += i == 0 ? R"("f")" : R"(,"f")";
    const bad_case cases[] = {
        {R"({"version":1,"settings":{"a":9})", "it is not valid JSON: "},
        {R"({"version":2,"settings":{"a":9}})", R"("version" is 2, not 1)"},
        {R"({"version":1,"settings":{"a":9},"testcase_ids":"f1"})",
         R"("testcase_ids" is not an array of strings)"},
        {R"({"version":1,"settings":{"a":9},"mode":"cloud_first"})", R"("mode" is "cloud_first")"},
        {R"({"version":1,"settings":{"a":9},"testcase_id":["f1"]})", R"(unknown member "testcase_id")"},
        {many_ids + "]}", "it holds more than 100000 test-case ids"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        provider = std::make_unique<settings_provider_impl>();
        clear_captured_log();
        bring_up(c.text);
        EXPECT_EQ(read_value("a"), "1");  // nothing of it applies
        EXPECT_EQ(ids_of(*provider), std::vector<std::string>{"c1"});
        EXPECT_TRUE(log_contains("Overrides file ignored: " + file().string() + ": " + c.reason));
    }
}

TEST_F(overrides_test, forced_values_serve_before_anything_is_stored) {
    write_text(file(), overrides_file("local_only"));
    allow();
    provider->set_storage_path(folder.wstring().c_str());
    EXPECT_EQ(read_value("a"), "9");
    EXPECT_EQ(read_value("b"), "(none)");
    EXPECT_EQ(ids_of(*provider), std::vector<std::string>{"f1"});
}

}  // namespace
