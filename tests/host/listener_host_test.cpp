// Listeners through the DLL: one that unsubscribes from its own callback, one
// that subscribes another, and change listeners registered while the request
// thread publishes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <splitrun/settings_changes.hpp>
#include <thread>

#include "fakes/qvnc/fake_qvnc_driver.hpp"
#include "host/host_fixture.hpp"

namespace {

namespace status = splitrun::status;
using namespace std::chrono_literals;

std::string answer_with_settings(int count) {
    std::string settings;
    for (int i = 0; i < count; ++i)
        settings += (i ? ",\"s" : "\"s") + std::to_string(i) + "\":" + std::to_string(i);
    return R"({"jsonrpc":"2.0","id":2,"result":{"settings":{)" + settings + R"(},"ids":["t1"]}})";
}

class counting_listener final : public splitrun::settings_listener {
public:
    splitrun::settings_provider* provider = nullptr;
    splitrun::settings_listener* to_add = nullptr;  // added from the first call
    bool leave = false;                             // removes itself in its first call
    std::atomic<int> settings{0};
    std::atomic<int> id_lists{0};
    void on_setting(const char*, const char*) override {
        if (settings++ != 0) return;
        if (leave) provider->remove_listener(this);
        if (to_add != nullptr) provider->add_listener(to_add);
    }
    void on_testcase_ids(const splitrun::string_list&) override { ++id_lists; }
};

class listener_host : public splitrun::testing::host_fixture {
protected:
    void bring_up(const std::string& answer) {
        qvnc.set_answer(answer.c_str(), fake_qvnc_text_response);
        provider = create();
        ASSERT_NE(provider, nullptr);
        provider->set_storage_path(folder.c_str());
        ASSERT_EQ(provider->set_app_id("host-app"), status::ok);
        ASSERT_EQ(provider->set_app_version("1.0"), status::ok);
    }
    // A refresh, and the witness's share of its publication; the other
    // listeners' calls are counted only after the destroy has joined the
    // request thread.
    void refresh_and_wait(counting_listener& witness) {
        const int before = witness.id_lists;
        splitrun::string value;
        ASSERT_EQ(provider->get_value("s0", value, 0), status::ok);
        for (int i = 0; i < 500 && witness.id_lists == before; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_GT(witness.id_lists, before) << "the publication did not end";
    }

    splitrun::testing::fake_qvnc_driver qvnc;
    splitrun::settings_provider* provider = nullptr;
};

TEST_F(listener_host, listeners_that_unsubscribe_or_subscribe_from_a_callback_neither_hang_nor_miss) {
    bring_up(answer_with_settings(3));
    counting_listener witness;
    counting_listener leaving;
    counting_listener added;
    counting_listener adding;
    leaving.provider = adding.provider = provider;
    leaving.leave = true;
    adding.to_add = &added;
    provider->add_listener(&leaving);
    provider->add_listener(&adding);
    provider->add_listener(&witness);
    refresh_and_wait(witness);
    refresh_and_wait(witness);
    const auto start = std::chrono::steady_clock::now();
    destroy(provider);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(leaving.settings, 1);
    EXPECT_EQ(leaving.id_lists, 0);
    EXPECT_EQ(added.settings, 3);  // the second publication only
    EXPECT_EQ(added.id_lists, 1);
}

TEST_F(listener_host, a_change_listener_added_while_publications_run_never_sees_half_of_one) {
    constexpr int settings = 2000;
    bring_up(answer_with_settings(settings));
    ASSERT_EQ(provider->set_update_interval(1), status::ok);
    splitrun::string value;
    ASSERT_EQ(provider->get_value("s0", value, 0), status::ok);
    int half = 0;
    int reports = 0;
    for (int round = 0; round < 100; ++round) {
        std::atomic<int> seen{0};
        std::atomic<int> bad{0};
        splitrun::change_listener changes([&](const splitrun::settings_changes& report) {
            ++seen;
            // Seeded with everything, a whole publication changes nothing; one
            // seen from the middle would report settings removed or added.
            if (!report.removed.empty() || !report.added.empty()) ++bad;
        });
        changes.seed(*provider);
        provider->add_listener(&changes);
        std::this_thread::sleep_for(5ms);
        provider->remove_listener(&changes);
        half += bad;
        reports += seen;
    }
    destroy(provider);
    EXPECT_EQ(half, 0);
    EXPECT_GT(reports, 0);
}

}  // namespace
