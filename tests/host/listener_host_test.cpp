// Listeners through the DLL: one that unsubscribes from its own callback, one
// that subscribes another, change listeners registered while the request
// thread publishes, one that blocks while another thread adds one, and one
// that destroys its provider.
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

// Blocks in its first call until let go.
class blocking_listener final : public splitrun::settings_listener {
public:
    std::atomic<bool> blocked{false};
    std::atomic<bool> released{false};
    void on_setting(const char*, const char*) override { block_once(); }
    void on_testcase_ids(const splitrun::string_list&) override { block_once(); }

private:
    void block_once() {
        if (blocked.exchange(true)) return;
        while (!released) std::this_thread::sleep_for(1ms);
    }
};

// add_listener waited for the whole of a publication that a listener held up
// (9.8 s behind one that blocked for 10 s); it returns at once now, and the
// new listener takes part from the next publication.
TEST_F(listener_host, a_listener_that_blocks_holds_up_no_other_thread_adding_one) {
    bring_up(answer_with_settings(3));
    blocking_listener blocking;
    counting_listener witness;
    counting_listener added;
    provider->add_listener(&blocking);
    provider->add_listener(&witness);
    splitrun::string value;
    ASSERT_EQ(provider->get_value("s0", value, 0), status::ok);
    for (int i = 0; i < 500 && !blocking.blocked; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(blocking.blocked) << "the publication did not reach the listener";
    std::atomic<bool> added_returned{false};
    std::thread adder([&] {
        provider->add_listener(&added);
        added_returned = true;
    });
    for (int i = 0; i < 100 && !added_returned; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(added_returned) << "add_listener waits for the publication held up";
    EXPECT_EQ(added.settings + added.id_lists, 0);
    blocking.released = true;
    adder.join();
    for (int i = 0; i < 500 && witness.id_lists == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(witness.id_lists, 1) << "the first publication did not end";
    refresh_and_wait(witness);  // a second publication
    destroy(provider);
    EXPECT_EQ(added.settings, 3);
    EXPECT_EQ(added.id_lists, 1);
}

// Destroys its provider through QvDestroyObject from its first call. It
// stopped the request thread without a join and then destroyed its joinable
// handle: "terminate called without an active exception". The request thread
// now finishes the destruction once the callback has returned, and calls no
// further listener.
class destroying_listener final : public splitrun::settings_listener {
public:
    splitrun::testing::host_library* library = nullptr;
    splitrun::settings_provider* provider = nullptr;
    std::atomic<int> calls{0};
    std::atomic<bool> destroyed{false};
    // No host thread may be inside a provider that is destroyed: the test's
    // own read, which started the request thread, returns first.
    std::atomic<bool> host_left{false};
    void on_setting(const char*, const char*) override { destroy_once(); }
    void on_testcase_ids(const splitrun::string_list&) override { destroy_once(); }

private:
    void destroy_once() {
        if (calls++ != 0) return;
        for (int i = 0; i < 500 && !host_left; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        library->destroy(splitrun::provider_object_name, provider);
        destroyed = true;
    }
};

TEST_F(listener_host, a_listener_that_destroys_its_provider_leaves_the_process_running) {
    bring_up(answer_with_settings(3));
    destroying_listener destroyer;
    counting_listener after;
    destroyer.library = &library;
    destroyer.provider = provider;
    provider->add_listener(&destroyer);
    provider->add_listener(&after);
    splitrun::string value;
    ASSERT_EQ(provider->get_value("s0", value, 0), status::ok);
    destroyer.host_left = true;
    for (int i = 0; i < 500 && !destroyer.destroyed; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(destroyer.destroyed);
    const int seen = after.settings + after.id_lists;
    std::this_thread::sleep_for(200ms);  // the thread has ended the publication and the provider
    EXPECT_EQ(destroyer.calls, 1);
    EXPECT_EQ(after.settings + after.id_lists, seen) << "a listener was called after the destroy";
    EXPECT_EQ(after.id_lists, 0);
    // The process goes on: another provider serves what the destroyed one
    // saved (its thread saves after the publication, and may still be at it
    // on a loaded machine: the file is waited for, not assumed).
    for (int i = 0; i < 500 && !std::filesystem::exists(storage_file()); ++i)
        std::this_thread::sleep_for(10ms);
    auto* next = create();
    ASSERT_NE(next, nullptr);
    next->set_storage_path(folder.c_str());
    EXPECT_EQ(next->get_value("s0", value, 1), status::ok);
    destroy(next);
}

}  // namespace
