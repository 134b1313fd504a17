// The provider's operations natively, with stand-in clients and real files.
#include <algorithm>
#include <filesystem>
#include <thread>

#include "provider/provider_fixture.hpp"

namespace {

using namespace splitrun;
using namespace splitrun::testing;
using namespace std::chrono_literals;

constexpr char two_settings[] = R"({"ids":["tc-17","tc-42"],"settings":{"color":"blue","limit":5}})";

TEST_F(provider_test, null_arguments_are_rejected_without_effect) {
    string value;
    value.Assign("kept");
    EXPECT_EQ(provider->get_value(nullptr, value, 0), status::invalid_argument);
    EXPECT_EQ(provider->get_value(nullptr, value, 1000u, 0), status::invalid_argument);
    EXPECT_STREQ(value.GetText(), "kept");
    EXPECT_EQ(provider->set_anon_id(nullptr), status::invalid_argument);
    EXPECT_EQ(provider->set_app_id(nullptr), status::invalid_argument);
    EXPECT_EQ(provider->set_app_version(nullptr), status::invalid_argument);
    EXPECT_EQ(provider->enable_tolva_report(nullptr, "id"), status::invalid_argument);
    EXPECT_EQ(provider->enable_tolva_report("key", nullptr), status::invalid_argument);
    EXPECT_TRUE(fake_cloud().app_ids_handed_over().empty());  // no event client was built
}

TEST_F(provider_test, versions_of_digits_and_dots_are_accepted_and_saved) {
    provider->set_storage_path(folder.wstring().c_str());
    struct version_case {
        const char* version;
        bool accepted;
    };
    const version_case cases[] = {{"1.2.3", true}, {"10", true}, {"1..2", true}, {"1.2.", false},
                                  {"1.a", false},  {"", false},  {"-1", false},  {" 1", false}};
    std::string saved = "none";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(provider->set_app_version(c.version), c.accepted ? status::ok : status::invalid_argument);
        const std::string file = std::filesystem::exists(storage_file()) ? read_text(storage_file()) : "none";
        if (c.accepted) {
            saved = file;
            EXPECT_NE(file.find(std::string(R"("app_version":")") + c.version + "\""), std::string::npos);
        } else {
            EXPECT_EQ(file, saved);  // a rejected version changes and saves nothing
        }
    }
}

TEST_F(provider_test, reads_before_anything_is_stored) {
    struct visitor_counting final : settings_visitor {
        int visits = 0;
        void visit(const string&, const string&) override { ++visits; }
    } visitor;
    string value;
    value.Assign("kept");
    EXPECT_EQ(provider->get_value("color", value, 1), status::not_found);
    EXPECT_EQ(provider->get_values(visitor, 1), status::not_found);
    EXPECT_EQ(visitor.visits, 0);
    EXPECT_STREQ(value.GetText(), "kept");
    EXPECT_TRUE(ids_of(*provider).empty());
}

TEST_F(provider_test, refreshes_need_an_application_id_and_version) {
    struct identity_case {
        const char* what;
        bool app_id;
        bool version;
    };
    for (const auto& c : {identity_case{"neither", false, false}, identity_case{"no version", true, false},
                          identity_case{"no id", false, true}}) {
        SCOPED_TRACE(c.what);
        auto p = std::make_unique<settings_provider_impl>();
        if (c.app_id) p->set_app_id("app-1");
        if (c.version) p->set_app_version("1.0");
        string value;
        EXPECT_EQ(p->get_value("color", value, 0), status::refresh_failed);
    }
    EXPECT_EQ(fake_cloud().request_count(), 0u);
}

TEST_F(provider_test, a_refresh_stores_the_answer_and_lookups_follow_it) {
    identify(*provider);
    provider->set_anon_id("anon-7");
    fake_cloud().answer_with(two_settings);
    string value;
    value.Assign("kept");
    ASSERT_EQ(provider->get_value("color", value, 2000u, 0), status::ok);
    EXPECT_STREQ(value.GetText(), "\"blue\"");
    EXPECT_EQ(provider->get_value("Color", value, 1), status::not_found);
    EXPECT_STREQ(value.GetText(), "\"blue\"");
    EXPECT_EQ(ids_of(*provider), (std::vector<std::string>{"tc-17", "tc-42"}));

    const auto requests = fake_cloud().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].app_id, "app-1");
    EXPECT_EQ(requests[0].app_version, "1.0");
    EXPECT_EQ(requests[0].timeout_ms, 2000u);
    EXPECT_EQ(requests[0].fields.at("anon_id"), "anon-7");
}

TEST_F(provider_test, the_request_time_out_comes_from_the_call_the_file_or_the_default) {
    write_text(config_file(), R"({"request_timeout":1234})");
    auto& first = *provider;
    identify(first);
    string value;
    first.get_value("x", value, 0);
    first.get_value("x", value, 77u, 0);
    auto plain = std::make_unique<settings_provider_impl>();
    plain->set_app_id("a");
    plain->set_app_version("1");
    plain->get_value("x", value, 0);
    const auto requests = fake_cloud().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].timeout_ms, 1234u);
    EXPECT_EQ(requests[1].timeout_ms, 77u);
    EXPECT_EQ(requests[2].timeout_ms, 5000u);
}

TEST_F(provider_test, every_successful_update_rewrites_the_storage_file) {
    identify(*provider);
    fake_cloud().answer_with(two_settings);
    ASSERT_TRUE(value_of("color", 0));
    const std::string first = read_text(storage_file());
    EXPECT_NE(first.find(R"("settings":{"color":"blue","limit":5})"), std::string::npos);
    std::filesystem::remove(storage_file());
    ASSERT_TRUE(value_of("color", 0));  // unchanged answer: still saved
    EXPECT_TRUE(std::filesystem::exists(storage_file()));
}

TEST_F(provider_test, a_failed_update_changes_nothing) {
    identify(*provider);
    fake_cloud().answer_with(two_settings);
    ASSERT_TRUE(value_of("color", 0));
    const std::string saved = read_text(storage_file());
    const char* bad_answers[] = {R"({"settings":{}})", R"({"ids":["x"]})", R"("text")",
                                 R"({"settings":{},"ids":"x"})"};
    for (const char* answer : bad_answers) {
        SCOPED_TRACE(answer);
        fake_cloud().answer_with(answer);
        EXPECT_EQ(value_of("color", 0), std::nullopt);
        EXPECT_EQ(value_of("color"), "\"blue\"");
        EXPECT_EQ(read_text(storage_file()), saved);
    }
    fake_cloud().fail_with(7);
    EXPECT_EQ(value_of("color", 0), std::nullopt);
    EXPECT_EQ(read_text(storage_file()), saved);
}

TEST_F(provider_test, settings_survive_a_restart_byte_for_byte) {
    identify(*provider, "2.5.0");
    provider->set_anon_id("example-id");
    fake_cloud().answer_with(R"({"ids":["tc-17"],"settings":{"nested":{"b":[1,2.5,"é"],"a":null}}})");
    ASSERT_TRUE(value_of("nested", 0));
    const std::string saved = read_text(storage_file());
    provider.reset();

    fake_cloud().fail_with(1);
    provider = std::make_unique<settings_provider_impl>();
    provider->set_storage_path(folder.wstring().c_str());
    EXPECT_EQ(value_of("nested"), R"({"a":null,"b":[1,2.5,"é"]})");
    EXPECT_EQ(value_of("nested", 0), std::nullopt);  // the cloud is down: the refresh fails
    EXPECT_EQ(ids_of(*provider), std::vector<std::string>{"tc-17"});
    provider->set_app_id("app-1");
    string value;
    provider->get_value("nested", value, 0);
    const auto requests = fake_cloud().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().app_version, "2.5.0");  // from the file
    EXPECT_EQ(requests.back().fields.at("anon_id"), "example-id");
    EXPECT_EQ(read_text(storage_file()), saved);  // reading wrote nothing
}

TEST_F(provider_test, a_truncated_storage_file_is_rejected_and_replaced_by_the_next_save) {
    write_text(storage_file(), R"({"app_version":"3.0","cache":{"ids":["a"],"last_upd)");
    provider->set_storage_path(folder.wstring().c_str());
    EXPECT_TRUE(log_contains("[SPLITRUN] :: settings_provider_impl::load_module_data_from_file() - "));
    EXPECT_TRUE(log_contains("parse_error"));
    EXPECT_EQ(value_of("a"), std::nullopt);
    provider->set_field("k", "v");
    EXPECT_EQ(read_text(storage_file()), R"({"fields":[{"name":"k","value":"v"}],"version":1})");
}

TEST_F(provider_test, a_save_that_cannot_write_keeps_memory_and_reports) {
    identify(*provider);
    fake_cloud().answer_with(two_settings);
    ASSERT_TRUE(value_of("color", 0));
    // A file stands where the folder was: nothing can be written there, nor
    // can the folder be made again.
    std::filesystem::remove_all(folder);
    write_text(folder, "not a folder");
    clear_captured_log();
    provider->set_field("k", "v");
    EXPECT_TRUE(log_contains(
        "[SPLITRUN] :: settings_provider_impl::save_module_data_to_file() - Failed to open cache file"));
    EXPECT_EQ(value_of("color"), "\"blue\"");
    status_snapshot snapshot;
    ASSERT_EQ(provider->get_status(snapshot), status::ok);
    EXPECT_EQ(snapshot.storage_save, file_outcome::failed);
    EXPECT_NE(snapshot.storage_save_error, 0u);
    std::filesystem::remove(folder);

    // Gone altogether, it is made again at the next save.
    provider->set_field("k", "w");
    EXPECT_TRUE(std::filesystem::is_regular_file(storage_file()));
    EXPECT_TRUE(log_contains("Storage folder made: " + folder.string()));
    ASSERT_EQ(provider->get_status(snapshot), status::ok);
    EXPECT_EQ(snapshot.storage_save, file_outcome::done);
}

TEST_F(provider_test, fields_that_are_not_utf8_are_refused_and_nothing_is_lost) {
    identify(*provider);
    provider->set_field("good", "1");
    const std::string saved = read_text(storage_file());
    provider->set_field("bad", "\xff");
    provider->set_field("\xc3", "x");
    EXPECT_EQ(provider->set_anon_id("\xe2\x82"), status::invalid_argument);
    // An app id that could not be sent would fail every refresh from then on.
    EXPECT_EQ(provider->set_app_id("app-\xff"), status::invalid_argument);
    EXPECT_EQ(read_text(storage_file()), saved);
    EXPECT_TRUE(log_contains("not valid UTF-8"));
    fake_cloud().answer_with(two_settings);
    ASSERT_TRUE(value_of("color", 0));  // requests still go out
    EXPECT_EQ(fake_cloud().requests().back().fields.size(), 1u);
    EXPECT_EQ(fake_cloud().requests().back().app_id, "app-1");
}

TEST_F(provider_test, removing_a_field_saves_even_when_it_did_not_exist) {
    identify(*provider);
    std::filesystem::remove(storage_file());
    provider->remove_field("missing");
    EXPECT_EQ(read_text(storage_file()), R"({"app_version":"1.0","fields":[],"version":1})");
}

TEST_F(provider_test, the_storage_path_is_read_once_per_change) {
    write_text(storage_file(), R"({"app_version":"4.0","fields":[],"version":1})");
    provider->set_storage_path(folder.wstring().c_str());
    write_text(storage_file(), R"({"app_version":"9.0","fields":[],"version":1})");
    provider->set_storage_path(folder.wstring().c_str());  // the same path: not read again
    provider->set_app_id("a");
    string value;
    provider->get_value("x", value, 0);
    EXPECT_EQ(fake_cloud().requests().back().app_version, "4.0");
}

TEST_F(provider_test, changed_ids_are_reported_once_with_the_old_and_new_sets) {
    identify(*provider);
    ASSERT_EQ(provider->enable_tolva_report("enciphered", "event-app"), status::ok);
    EXPECT_EQ(fake_cloud().app_ids_handed_over(), std::vector<std::string>{"event-app"});
    string value;
    fake_cloud().answer_with(R"({"ids":["a","b"],"settings":{}})");
    ASSERT_EQ(provider->get_value("x", value, 0), status::not_found);  // updated; no setting x
    fake_cloud().answer_with(R"({"ids":["b","a"],"settings":{}})");
    ASSERT_EQ(provider->get_value("x", value, 0), status::not_found);
    provider->set_anon_id("anon");
    fake_cloud().set_report_status(5);
    fake_cloud().answer_with(R"({"ids":["a"],"settings":{}})");
    ASSERT_EQ(provider->get_value("x", value, 0), status::not_found);

    const auto reports = fake_cloud().reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].old_ids.empty());
    EXPECT_EQ(reports[0].new_ids, (std::unordered_set<std::string>{"a", "b"}));
    EXPECT_EQ(reports[0].anon_id, "");
    EXPECT_EQ(reports[0].app_version, "1.0");
    EXPECT_EQ(reports[1].old_ids, (std::unordered_set<std::string>{"a", "b"}));
    EXPECT_EQ(reports[1].anon_id, "anon");
    EXPECT_TRUE(
        log_contains("[SPLITRUN] :: settings_provider_impl::update_settings_unsafe() - Report result: 5"));

    // Switched off: a change is logged but not reported.
    provider->disable_tolva_report();
    clear_captured_log();
    fake_cloud().answer_with(R"({"ids":["z"],"settings":{}})");
    ASSERT_EQ(provider->get_value("x", value, 0), status::not_found);
    EXPECT_EQ(fake_cloud().reports().size(), 2u);
    EXPECT_TRUE(log_contains("tescase_ids changed"));
}

// The change event goes out before the storage file is saved: when the event
// library is called, the file still holds the ids the event replaces, and
// once the read has returned it holds the new ones.
TEST_F(provider_test, the_change_event_is_reported_before_the_storage_file_is_saved) {
    identify(*provider);
    ASSERT_EQ(provider->enable_tolva_report("enciphered", "event-app"), status::ok);
    std::vector<std::string> files_at_reports;  // on this thread: the refreshing reads report
    fake_cloud().when_submitting([&] { files_at_reports.push_back(read_text(storage_file())); });
    string value;
    fake_cloud().answer_with(R"({"ids":["first-id"],"settings":{}})");
    ASSERT_EQ(provider->get_value("x", value, 0), status::not_found);  // updated; no setting x
    fake_cloud().answer_with(R"({"ids":["second-id"],"settings":{}})");
    ASSERT_EQ(provider->get_value("x", value, 0), status::not_found);

    ASSERT_EQ(files_at_reports.size(), 2u);
    EXPECT_EQ(files_at_reports[0].find("first-id"), std::string::npos);
    EXPECT_NE(files_at_reports[1].find("first-id"), std::string::npos);
    EXPECT_EQ(files_at_reports[1].find("second-id"), std::string::npos);
    EXPECT_NE(read_text(storage_file()).find("second-id"), std::string::npos);
}

// The library takes the deciphered key as a NUL-terminated text: a key with a
// zero byte anywhere is refused before the library is loaded, where it would
// have been cut short without a word.
TEST_F(provider_test, a_key_that_deciphers_to_a_zero_byte_is_refused_before_the_library) {
    using namespace std::string_literals;
    struct key_case {
        std::string plain_key;
        bool accepted;
    };
    const key_case cases[] = {
        {"plain-key"s, true}, {"plain\0key"s, false}, {"\0plain-key"s, false}, {"plain-key\0"s, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.plain_key));
        fake_cloud().reset();
        clear_captured_log();
        fake_cloud().decipher_keys_to(c.plain_key);
        settings_provider_impl p;
        EXPECT_EQ(p.enable_tolva_report("enciphered", "event-app"), status::ok);  // failures only log
        EXPECT_EQ(fake_cloud().wait_for_event_init(0ms), c.accepted);
        EXPECT_EQ(fake_cloud().keys_handed_over(),
                  c.accepted ? std::vector<std::string>{c.plain_key} : std::vector<std::string>{});
        EXPECT_EQ(log_contains("[SPLITRUN] :: settings_provider_impl::enable_tolva_report() - Exception "
                               "creating tolva service: Decrypt api key error; err: 13"),
                  !c.accepted);
    }
}

TEST_F(provider_test, the_event_client_is_built_once_and_gets_each_new_application_id) {
    provider->enable_tolva_report("k1", "first");
    provider->enable_tolva_report("k2", "second");  // keeps the first client
    provider->set_app_id("from-host");
    write_text(config_file(), R"({"app_id":"from-file"})");
    provider->set_storage_path(folder.wstring().c_str());
    EXPECT_EQ(fake_cloud().app_ids_handed_over(),
              (std::vector<std::string>{"first", "from-host", "from-file"}));
}

// The build (the library's Init, here a slow one) runs without the provider
// lock: setters and reads go on, a second call takes no part in it, and an
// application id set meanwhile reaches the client once it is in place.
TEST_F(provider_test, the_event_client_is_built_without_the_provider_lock) {
    identify(*provider);
    fake_cloud().delay_event_init(500ms);
    std::thread enabler([&] { EXPECT_EQ(provider->enable_tolva_report("k1", "first"), status::ok); });
    ASSERT_TRUE(fake_cloud().wait_for_event_init(5s));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(provider->set_app_id("set-meanwhile"), status::ok);
    EXPECT_EQ(provider->enable_tolva_report("k2", "second"), status::ok);
    string value;
    EXPECT_EQ(provider->get_value("x", value, 0), status::not_found);  // refreshed; no such setting
    EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
    enabler.join();
    EXPECT_EQ(fake_cloud().app_ids_handed_over(), (std::vector<std::string>{"first", "set-meanwhile"}));
}

TEST_F(provider_test, visitors_see_every_member_in_the_settings_order) {
    identify(*provider);
    fake_cloud().answer_with(R"({"ids":[],"settings":{"b":1,"B":"x","a":{"k":[true]}}})");
    struct recording_visitor final : settings_visitor {
        std::vector<std::string> seen;
        void visit(const string& name, const string& value) override {
            seen.push_back(std::string(name.GetText()) + "=" + value.GetText());
        }
    } visitor;
    ASSERT_EQ(provider->get_values(visitor, 0), status::ok);
    EXPECT_EQ(visitor.seen, (std::vector<std::string>{R"(B="x")", R"(a={"k":[true]})", "b=1"}));
}

}  // namespace
