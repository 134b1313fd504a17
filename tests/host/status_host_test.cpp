// The status interface through the DLL, against the stand-in cloud: reached
// by its id from a provider, the snapshot's state and reasons after the
// usual ways a start goes, a storage folder made at the first save or
// reported when it cannot be, the status listener, and log hooks that throw
// or log through the library.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <splitrun/settings_status.hpp>
#include <splitrun/status_subscription.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fakes/qvnc/fake_qvnc_driver.hpp"
#include "host/host_fixture.hpp"
#include "host/own_log.hpp"
#include "support/msvc_exceptions.hpp"

namespace {

namespace status = splitrun::status;
namespace state = splitrun::provider_state;
namespace outcome = splitrun::file_outcome;
using namespace std::chrono_literals;

const std::wstring bin = SPLITRUN_TEST_BIN_DIR;

constexpr char cloud_answer[] = R"({"jsonrpc":"2.0","id":2,"result":{"settings":{"a":1},"ids":["c1"]}})";
constexpr char stored_document[] =
    R"({"app_version":"2.0","cache":{"ids":["t1"],"last_update":1700000000,"settings":{"a":5}},)"
    R"("fields":[],"version":1})";

class status_host : public splitrun::testing::host_fixture {
protected:
    status_host() : host_fixture(bin + L"splitrun.dll"), qvnc(bin) {
        qvnc.set_answer(cloud_answer, fake_qvnc_text_response);
    }

    static splitrun::settings_status& status_of(splitrun::settings_provider* provider) {
        splitrun::settings_status* found = splitrun::status_interface_of(*provider);
        EXPECT_NE(found, nullptr);
        return *found;
    }
    static splitrun::status_snapshot snapshot_of(splitrun::settings_provider* provider) {
        splitrun::status_snapshot snapshot;
        EXPECT_EQ(status_of(provider).get_status(snapshot), status::ok);
        return snapshot;
    }
    static std::int32_t read(splitrun::settings_provider* provider, std::int32_t cached_only) {
        splitrun::string value;
        return provider->get_value("a", value, 300, cached_only);
    }

    splitrun::testing::fake_qvnc_driver qvnc;
};

TEST_F(status_host, the_status_interface_is_reached_from_a_provider_by_its_id_alone) {
    auto* provider = create();
    void* status_pointer = provider->query_interface(splitrun::settings_status_id);
    ASSERT_NE(status_pointer, nullptr);
    EXPECT_NE(status_pointer, static_cast<void*>(provider));  // an interface of its own
    // Either interface answers for both, and for the root.
    auto* status = static_cast<splitrun::settings_status*>(status_pointer);
    EXPECT_EQ(status->query_interface(splitrun::settings_provider_id), provider);
    EXPECT_EQ(status->query_interface(splitrun::base_interface_id), provider);
    EXPECT_EQ(status->query_interface(splitrun::settings_status_id), status_pointer);
    // One byte off in either half is another id.
    for (int byte : {0, 15}) {
        splitrun::interface_id other = splitrun::settings_status_id;
        reinterpret_cast<unsigned char*>(&other)[byte] ^= 1;
        EXPECT_EQ(provider->query_interface(other), nullptr) << byte;
        EXPECT_EQ(status->query_interface(other), nullptr) << byte;
    }
    destroy(provider);

    // The factory hands out the provider only: QvDestroyObject takes its address.
    void* object = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(library.create(splitrun::provider_object_name, &splitrun::settings_status_id, &object),
              status::interface_not_offered);
    EXPECT_EQ(object, reinterpret_cast<void*>(0x1234));
}

TEST_F(status_host, the_state_after_each_way_a_start_goes) {
    struct start_case {
        const char* what;
        bool stored;                // a storage file from an earlier run
        std::int32_t cloud_status;  // the stand-in's cloud at start: 0 up
        std::int32_t ask_status;    // the stand-in's ask: 0 answers
        bool version;               // set_app_version called
        std::int32_t read_result;   // of a read that refreshes
        std::int32_t expected_state;
        const char* reason;  // in last_failure_reason
        std::int32_t expected_load;
    };
    const start_case cases[] = {
        {"no cloud, nothing stored", false, 1, 0, true, status::refresh_failed, state::unavailable,
         "the cloud did not answer within 300 ms", outcome::absent},
        {"a failed refresh with stored values", true, 0, 7, true, status::refresh_failed, state::stale,
         "the cloud library's request failed with status 7", outcome::done},
        {"a successful refresh", true, 0, 0, true, status::ok, state::fresh, "", outcome::done},
        {"no app version", false, 0, 0, false, status::refresh_failed, state::unavailable,
         "no app version set", outcome::absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(storage_file());
        if (c.stored) std::ofstream(storage_file(), std::ios::binary) << stored_document;
        qvnc.set_cloud_status(c.cloud_status);
        qvnc.set_ask_status(c.ask_status);
        auto* provider = create();
        EXPECT_EQ(snapshot_of(provider).state, state::starting);
        provider->set_storage_path(folder.c_str());
        provider->set_app_id("host-app");
        if (c.version && !c.stored) provider->set_app_version("1.0");
        EXPECT_EQ(snapshot_of(provider).state, state::starting);
        EXPECT_EQ(read(provider, 0), c.read_result);

        const splitrun::status_snapshot snapshot = snapshot_of(provider);
        EXPECT_EQ(snapshot.state, c.expected_state) << splitrun::provider_state_text(snapshot.state);
        const std::string reason = snapshot.last_failure_reason.GetText();
        if (*c.reason == '\0') {
            EXPECT_EQ(reason, "");
        } else {
            EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
        }
        EXPECT_EQ(snapshot.last_failure_time != 0, c.read_result != status::ok);
        EXPECT_EQ(snapshot.last_failure_status, c.read_result);
        EXPECT_EQ(snapshot.last_success_time != 0, c.read_result == status::ok);
        EXPECT_EQ(snapshot.storage_load, c.expected_load);
        EXPECT_EQ(snapshot.cloud_library, splitrun::library_state::loaded);
        EXPECT_EQ(snapshot.cloud_up, c.cloud_status == 0 ? 1 : 0);
        EXPECT_EQ(snapshot.event_library, splitrun::library_state::not_loaded);
        EXPECT_EQ(snapshot.overrides, splitrun::overrides_state::not_allowed);
        EXPECT_EQ(std::filesystem::path(snapshot.storage_folder.GetText()).filename(),
                  std::filesystem::path(folder).filename());
        destroy(provider);
    }
    qvnc.set_cloud_status(0);
    qvnc.set_ask_status(0);
}

TEST_F(status_host, a_missing_storage_folder_is_made_at_the_first_save) {
    const std::filesystem::path missing = std::filesystem::path(folder) / "not" / "made" / "yet";
    auto* provider = create();
    provider->set_storage_path(missing.c_str());
    EXPECT_EQ(snapshot_of(provider).storage_load, outcome::absent);
    EXPECT_EQ(provider->set_app_version("1.0"), status::ok);  // saves

    EXPECT_TRUE(std::filesystem::exists(missing / "splitrun_storage.json"));
    const splitrun::status_snapshot snapshot = snapshot_of(provider);
    EXPECT_EQ(snapshot.storage_save, outcome::done);
    EXPECT_NE(snapshot.storage_save_time, 0);
    EXPECT_EQ(snapshot.storage_save_reason.GetText(), std::string());
    destroy(provider);
    EXPECT_NE(splitrun::testing::read_own_log().find("Storage folder made: " + missing.string()),
              std::string::npos);
}

TEST_F(status_host, a_storage_folder_that_cannot_be_made_is_in_the_snapshot) {
    // A file stands where a level of the folder would be.
    std::ofstream(std::filesystem::path(folder) / "a-file") << "x";
    const std::filesystem::path impossible = std::filesystem::path(folder) / "a-file" / "storage";
    auto* provider = create();
    provider->set_storage_path(impossible.c_str());
    provider->set_app_id("host-app");
    EXPECT_EQ(provider->set_app_version("1.0"), status::ok);  // kept in memory, not saved
    EXPECT_EQ(read(provider, 0), status::ok);                 // the cloud still serves

    const splitrun::status_snapshot snapshot = snapshot_of(provider);
    EXPECT_EQ(snapshot.state, state::fresh);
    EXPECT_EQ(snapshot.storage_save, outcome::failed);
    EXPECT_NE(snapshot.storage_save_error, 0u);
    EXPECT_NE(std::string(snapshot.storage_save_reason.GetText()).find("storage"), std::string::npos)
        << snapshot.storage_save_reason.GetText();
    destroy(provider);
    EXPECT_NE(splitrun::testing::read_own_log().find("Storage folder could not be made: "),
              std::string::npos);
}

// Records each state it is told, the thread that told it, and what
// get_status said from inside the call (which takes the provider lock: a
// listener called under it would hang there).
class recording_status_listener final : public splitrun::status_listener {
public:
    explicit recording_status_listener(splitrun::settings_status& status) : status_(status) {}
    void on_status_changed(std::int32_t state) override {
        splitrun::status_snapshot snapshot;
        const std::int32_t got = status_.get_status(snapshot);
        std::lock_guard lock(mutex_);
        states_.push_back(state);
        snapshot_states_.push_back(got == status::ok ? snapshot.state : -1);
        threads_.push_back(std::this_thread::get_id());
        told_.notify_all();
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return told_.wait_for(lock, 10s, [&] { return states_.size() >= count; });
    }
    std::vector<std::int32_t> states() {
        std::lock_guard lock(mutex_);
        return states_;
    }
    std::vector<std::int32_t> snapshot_states() {
        std::lock_guard lock(mutex_);
        return snapshot_states_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    splitrun::settings_status& status_;
    std::mutex mutex_;
    std::condition_variable told_;
    std::vector<std::int32_t> states_;
    std::vector<std::int32_t> snapshot_states_;
    std::vector<std::thread::id> threads_;
};

TEST_F(status_host, the_status_listener_is_told_once_per_change_on_the_request_thread) {
    // Short waits for the cloud, and no background update but the first.
    std::ofstream(std::filesystem::path(folder) / "splitrun_config.json")
        << R"({"request_timeout":300,"update_interval":3600000})";
    qvnc.set_cloud_status(1);
    auto* provider = create();
    splitrun::settings_status& status = status_of(provider);
    recording_status_listener listener(status);
    splitrun::status_subscription subscription(status, listener);
    ASSERT_TRUE(subscription.ok());
    provider->set_storage_path(folder.c_str());
    provider->set_app_id("host-app");
    provider->set_app_version("1.0");

    // No cloud: the request thread's first update fails.
    provider->start_request_thread();
    ASSERT_TRUE(listener.wait_for(1));
    // The cloud comes up and a read refreshes; then a refresh fails.
    qvnc.set_cloud_status(0);
    qvnc.notify_cloud_up();
    EXPECT_EQ(read(provider, 0), status::ok);
    ASSERT_TRUE(listener.wait_for(2));
    qvnc.set_ask_status(7);
    EXPECT_EQ(read(provider, 0), status::refresh_failed);
    ASSERT_TRUE(listener.wait_for(3));
    // A second failure of the same kind changes only the times.
    EXPECT_EQ(read(provider, 0), status::refresh_failed);
    std::this_thread::sleep_for(500ms);

    const std::vector<std::int32_t> expected = {state::unavailable, state::fresh, state::stale};
    EXPECT_EQ(listener.states(), expected);
    EXPECT_EQ(listener.snapshot_states(), expected);
    for (const std::thread::id told_on : listener.threads()) EXPECT_NE(told_on, std::this_thread::get_id());
    subscription.reset();
    qvnc.set_ask_status(0);
    EXPECT_EQ(read(provider, 0), status::ok);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(listener.states().size(), 3u);  // removed: not told of the last change
    EXPECT_EQ(status.add_status_listener(nullptr), status::invalid_argument);
    destroy(provider);
    qvnc.set_cloud_status(0);
}

// What a log hook does with each line.
enum class hook_behaviour { records, throws_ours, throws_msvc_style, logs_through_the_library };

class test_hook final : public splitrun::log_hook {
public:
    test_hook(hook_behaviour behaviour, splitrun::settings_provider* provider)
        : behaviour_(behaviour), provider_(provider) {}
    void on_log_line(const char* line, std::uint32_t length) override {
        {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line, length);
            told_.notify_all();
        }
        switch (behaviour_) {
            case hook_behaviour::records:
                break;
            case hook_behaviour::throws_ours:
                throw std::runtime_error("hook failure, GCC style");
            case hook_behaviour::throws_msvc_style:
                splitrun::testing::raise_msvc_exception(splitrun::testing::msvc_thrown::runtime_error,
                                                        "hook failure, MSVC style");
            case hook_behaviour::logs_through_the_library:
                provider_->set_storage_path(L"");  // refused, and logged
                break;
        }
    }
    bool wait_for_line_with(const std::string& text) {
        std::unique_lock lock(mutex_);
        return told_.wait_for(lock, 10s, [&] { return count_locked(text) > 0; });
    }
    std::size_t count_with(const std::string& text) {
        std::lock_guard lock(mutex_);
        return count_locked(text);
    }

private:
    std::size_t count_locked(const std::string& text) const {
        std::size_t count = 0;
        for (const std::string& line : lines_) count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    const hook_behaviour behaviour_;
    splitrun::settings_provider* const provider_;
    std::mutex mutex_;
    std::condition_variable told_;
    std::vector<std::string> lines_;
};

std::size_t occurrences(const std::string& text, const std::string& of) {
    std::size_t count = 0;
    for (std::size_t at = text.find(of); at != std::string::npos; at = text.find(of, at + 1)) ++count;
    return count;
}

TEST_F(status_host, a_log_hook_that_throws_or_logs_through_the_library_is_contained) {
    struct hook_case {
        const char* what;
        hook_behaviour behaviour;
        std::size_t failures_logged;  // "The log hook threw" lines in the log file
    };
    const hook_case cases[] = {
        {"throws as GCC does", hook_behaviour::throws_ours, 1},
        {"throws as MSVC does", hook_behaviour::throws_msvc_style, 1},
        {"logs through the library from its call", hook_behaviour::logs_through_the_library, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t logged_before =
            occurrences(splitrun::testing::read_own_log(), "The log hook threw");
        const std::size_t refused_before =
            occurrences(splitrun::testing::read_own_log(), "Empty storage path refused");
        auto* provider = create();
        test_hook hook(c.behaviour, provider);
        {
            splitrun::log_hook_subscription subscription(status_of(provider), hook, splitrun::log_level::all);
            ASSERT_TRUE(subscription.ok());
            provider->set_storage_path(folder.c_str());
            provider->set_app_id("host-app");
            provider->set_app_version("1.0");
            for (int i = 0; i < 3; ++i) EXPECT_EQ(read(provider, 0), status::ok);
            ASSERT_TRUE(hook.wait_for_line_with("Request is: "));
            // Every refresh logs its request: the hook is still called after its failures.
            for (int i = 0; i < 100 && hook.count_with("Request is: ") < 3; ++i)
                std::this_thread::sleep_for(50ms);
            EXPECT_EQ(hook.count_with("Request is: "), 3u);
        }
        destroy(provider);
        const std::string log = splitrun::testing::read_own_log();
        EXPECT_EQ(occurrences(log, "The log hook threw") - logged_before, c.failures_logged);
        if (c.behaviour == hook_behaviour::logs_through_the_library) {
            // Its own lines went to the file, once per line it was given, and never back to it.
            EXPECT_GT(occurrences(log, "Empty storage path refused") - refused_before, 3u);
            EXPECT_EQ(hook.count_with("Empty storage path refused"), 0u);
        }
    }
}

}  // namespace
