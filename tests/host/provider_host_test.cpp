// A host bringing a provider up through the DLL, as the public header allows,
// against the stand-in cloud library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "fakes/qvnc/fake_qvnc_driver.hpp"
#include "host/host_fixture.hpp"
#include "support/rpc_texts.hpp"

namespace {

namespace status = splitrun::status;
using namespace std::chrono_literals;

class thread_listener final : public splitrun::settings_listener {
public:
    void on_setting(const char* name, const char* value) override {
        std::lock_guard lock(mutex);
        seen.push_back(std::string(name) + "=" + value);
        thread = std::this_thread::get_id();
    }
    void on_testcase_ids(const splitrun::string_list& ids) override {
        std::lock_guard lock(mutex);
        id_count = ids.Count();
        ++publications;
        changed.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return publications > 0; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
    std::thread::id thread;
    std::uint64_t id_count = 0;
    int publications = 0;
};

class ignore_visitor final : public splitrun::settings_visitor {
public:
    void visit(const splitrun::string&, const splitrun::string&) override {}
};

class provider_host : public splitrun::testing::host_fixture {
protected:
    splitrun::testing::fake_qvnc_driver qvnc;
};

TEST_F(provider_host, brought_up_in_order_it_serves_fetches_publishes_and_keeps_its_settings) {
    qvnc.set_answer(
        R"({"jsonrpc":"2.0","id":2,"result":{"settings":{"color":"red","size":3},"ids":["tc-1","tc-2"]}})",
        fake_qvnc_text_response);
    auto* provider = create();
    ASSERT_NE(provider, nullptr);
    provider->set_storage_path(folder.c_str());
    ASSERT_EQ(provider->set_app_id("host-app"), status::ok);
    ASSERT_EQ(provider->set_app_version("3.1.4"), status::ok);
    provider->set_field("region", "eu");
    ASSERT_EQ(provider->set_anon_id("anon-1"), status::ok);
    ASSERT_EQ(provider->set_update_interval(3'600'000), status::ok);
    thread_listener listener;
    provider->add_listener(&listener);

    splitrun::string value;
    ASSERT_EQ(provider->get_value("color", value, 0), status::ok);
    EXPECT_STREQ(value.GetText(), "\"red\"");
    ASSERT_TRUE(listener.wait(10s));
    {
        std::lock_guard lock(listener.mutex);
        EXPECT_EQ(listener.seen, (std::vector<std::string>{"color=\"red\"", "size=3"}));
        EXPECT_NE(listener.thread, std::this_thread::get_id());  // on the request thread
        EXPECT_EQ(listener.id_count, 2u);
    }
    const auto record = qvnc.record();
    EXPECT_EQ(record.last_body,
              splitrun::testing::settings_request(
                  R"({"anon_id":"anon-1","app_id":"host-app","app_version":"3.1.4","region":"eu"})"));
    provider->remove_listener(&listener);
    destroy(provider);
    const std::string saved = storage_text();
    EXPECT_NE(saved.find(R"("settings":{"color":"red","size":3})"), std::string::npos);

    // A restart with the cloud failing: the stored values are read at once.
    qvnc.set_ask_status(7);
    provider = create();
    provider->set_storage_path(folder.c_str());
    provider->set_app_id("host-app");
    EXPECT_EQ(provider->get_value("size", value, 0), status::refresh_failed);
    ASSERT_EQ(provider->get_value("size", value, 1), status::ok);
    EXPECT_STREQ(value.GetText(), "3");
    qv::List<splitrun::string> ids;
    EXPECT_EQ(provider->get_testcase_ids(ids), status::ok);
    EXPECT_EQ(ids.Count(), 2u);
    destroy(provider);
    EXPECT_EQ(storage_text(), saved);
}

std::wstring storage_path_of(const std::wstring& folder) {
    return folder + L"\\splitrun_storage.json";
}

void write_file(const std::wstring& path, const std::string& text) {
    std::ofstream(std::filesystem::path(path), std::ios::binary) << text;
}

TEST_F(provider_host, a_truncated_storage_file_is_rejected_and_a_failed_update_changes_nothing) {
    write_file(storage_path_of(folder), R"({"app_version":"7.0","cache":{"ids":["a"],"last_upd)");
    auto* provider = create();
    provider->set_storage_path(folder.c_str());
    splitrun::string value;
    EXPECT_EQ(provider->get_value("color", value, 1), status::not_found);
    provider->set_app_id("host-app");
    provider->set_app_version("1.0");  // saved: the truncated file is replaced whole
    EXPECT_EQ(storage_text(), R"({"app_version":"1.0","fields":[],"version":1})");

    qvnc.set_answer(R"({"result":{"settings":{"color":"red"},"ids":["x"]}})", fake_qvnc_text_response);
    ASSERT_EQ(provider->get_value("color", value, 0), status::ok);
    const std::string saved = storage_text();
    for (const char* answer : {R"({"result":{"ids":["x"]}})", R"({"error":{"code":1}})", "not json"}) {
        SCOPED_TRACE(answer);
        qvnc.set_answer(answer, fake_qvnc_text_response);
        EXPECT_EQ(provider->get_value("color", value, 0), status::refresh_failed);
        EXPECT_EQ(storage_text(), saved);
        ASSERT_EQ(provider->get_value("color", value, 1), status::ok);
        EXPECT_STREQ(value.GetText(), "\"red\"");
    }
    destroy(provider);
}

TEST_F(provider_host, a_save_that_cannot_replace_the_file_keeps_the_old_one_whole) {
    auto* provider = create();
    provider->set_storage_path(folder.c_str());
    provider->set_field("kept", "1");
    const std::string saved = storage_text();
    {
        // Held open without delete sharing, the file cannot be replaced.
        HANDLE holder = CreateFileW(storage_path_of(folder).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        provider->set_field("lost", "2");
        CloseHandle(holder);
    }
    EXPECT_EQ(storage_text(), saved);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 1u);              // no temporary file left behind
    provider->set_field("next", "3");  // the next save writes everything held in memory
    EXPECT_NE(storage_text().find(R"({"name":"lost","value":"2"})"), std::string::npos);
    destroy(provider);
}

TEST_F(provider_host, argument_rules_hold_across_the_interface) {
    auto* provider = create();
    splitrun::string value;
    value.Assign("kept");
    struct call_case {
        const char* what;
        std::int32_t (*call)(splitrun::settings_provider*, splitrun::string&);
        std::int32_t expected;
    };
    const call_case cases[] = {
        {"null name", [](auto* p, auto& v) { return p->get_value(nullptr, v, 1); }, status::invalid_argument},
        {"nothing stored", [](auto* p, auto& v) { return p->get_value("x", v, 1); }, status::not_found},
        {"no identity", [](auto* p, auto& v) { return p->get_value("x", v, 0); }, status::refresh_failed},
        {"trailing dot", [](auto* p, auto&) { return p->set_app_version("1.2."); }, status::invalid_argument},
        {"letter", [](auto* p, auto&) { return p->set_app_version("1.a"); }, status::invalid_argument},
        {"double dot", [](auto* p, auto&) { return p->set_app_version("1..2"); }, status::ok},
        {"null anon id", [](auto* p, auto&) { return p->set_anon_id(nullptr); }, status::invalid_argument},
        {"null key", [](auto* p, auto&) { return p->enable_tolva_report(nullptr, "a"); },
         status::invalid_argument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(provider, value), c.expected);
        EXPECT_STREQ(value.GetText(), "kept");
    }
    EXPECT_EQ(qvnc.record().ask_calls, 0);
    destroy(provider);
}

TEST_F(provider_host, destruction_waits_for_a_background_request_in_flight) {
    auto* provider = create();
    provider->set_app_id("a");
    provider->set_app_version("1");
    provider->set_update_interval(1);
    ignore_visitor visitor;
    ASSERT_EQ(provider->get_values(visitor, 0), status::ok);
    qvnc.set_ask_delay_ms(300);
    for (int i = 0; i < 200 && qvnc.record().ask_calls < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(qvnc.record().ask_calls, 2);
    destroy(provider);
    const auto record = qvnc.record();
    EXPECT_EQ(record.uninit_calls, 1);
    EXPECT_EQ(record.outstanding_responses, 0);
}

}  // namespace
