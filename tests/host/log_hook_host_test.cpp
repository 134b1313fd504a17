// A log hook through the DLL in a host without a trace file: the library
// formats its lines for the hook alone, at the level the host chose, and
// hands them over as the log file would hold them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <splitrun/settings_status.hpp>
#include <splitrun/status_subscription.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fakes/qvnc/fake_qvnc_driver.hpp"
#include "host/host_fixture.hpp"

namespace {

namespace status = splitrun::status;
using namespace std::chrono_literals;

constexpr char cloud_answer[] = R"({"jsonrpc":"2.0","id":2,"result":{"settings":{"a":1},"ids":["c1"]}})";

// Keeps its own copy of each line under a mutex, so that the test can wait for a line, search the
// lines or count them while the library may still be adding more.
class line_hook final : public splitrun::log_hook {
public:
    void on_log_line(const char* line, std::uint32_t length) override {
        std::lock_guard lock(mutex_);
        // Built from pointer and length, so the copy needs no terminating zero and outlives the
        // call.
        lines_.emplace_back(line, length);
        told_.notify_all();
    }
    bool wait_for_line_with(const std::string& text) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before the first wait, so a line that came earlier counts too.
        // After 10 seconds without it the result is false.
        return told_.wait_for(lock, 10s, [&] { return find_locked(text) != nullptr; });
    }
    // Returns a copy, so the caller can walk the lines without holding the lock.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool has(const std::string& text) {
        std::lock_guard lock(mutex_);
        return find_locked(text) != nullptr;
    }

private:
    // The caller must hold mutex_. The pointer aims into lines_, which the next line may
    // reallocate, so callers only compare it with null before they unlock.
    const std::string* find_locked(const std::string& text) const {
        for (const std::string& line : lines_)
            if (line.find(text) != std::string::npos) return &line;
        return nullptr;
    }

    std::mutex mutex_;
    std::condition_variable told_;
    std::vector<std::string> lines_;
};

class log_hook_host : public splitrun::testing::host_fixture {
protected:
    log_hook_host() { qvnc.set_answer(cloud_answer, fake_qvnc_text_response); }

    splitrun::testing::fake_qvnc_driver qvnc{splitrun::testing::executable_folder()};
};

TEST_F(log_hook_host, lines_reach_the_hook_at_its_level_without_a_trace_file) {
    struct level_case {
        std::int32_t level;
        bool gets_information;  // "Request is: ..." of every refresh
    };
    const level_case cases[] = {{splitrun::log_level::failures, false}, {splitrun::log_level::all, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        auto* provider = create();
        splitrun::settings_status* status = splitrun::status_interface_of(*provider);
        ASSERT_NE(status, nullptr);
        // Declared before the subscription and so destroyed after it, also when a failed ASSERT
        // leaves the test early.
        line_hook hook;
        splitrun::log_hook_subscription subscription(*status, hook, c.level);
        ASSERT_TRUE(subscription.ok());
        provider->set_storage_path(folder.c_str());
        provider->set_app_id("host-app");
        provider->set_app_version("1.0");
        splitrun::string value;
        EXPECT_EQ(provider->get_value("a", value, 0), status::ok);
        // A failing refresh logs a line that both levels must let through, which gives the wait
        // below something to find at either level.
        qvnc.set_ask_status(7);
        EXPECT_EQ(provider->get_value("a", value, 0), status::refresh_failed);
        qvnc.set_ask_status(0);

        ASSERT_TRUE(
            hook.wait_for_line_with("Refresh failed: the cloud library's request failed with status 7"));
        // has() does not wait, so this check has to follow the wait for the failure line.
        EXPECT_EQ(hook.has("Request is: "), c.gets_information);
        for (const std::string& line : hook.lines()) {
            // As the file would hold it, plain, without its newline.
            EXPECT_EQ(line.rfind("[", 0), 0u) << line;
            EXPECT_NE(line.find("] x [SPLITRUN] :: "), std::string::npos) << line;
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        }

        // Removed: nothing more comes.
        subscription.reset();
        // Counted after the removal, so lines that came before it are allowed. The failing refresh
        // below would add a line at either level if the hook were still set.
        const std::size_t seen = hook.lines().size();
        qvnc.set_ask_status(7);
        EXPECT_EQ(provider->get_value("a", value, 0), status::refresh_failed);
        qvnc.set_ask_status(0);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(hook.lines().size(), seen);
        destroy(provider);
    }
}

TEST_F(log_hook_host, a_level_that_is_not_one_is_refused_and_changes_nothing) {
    auto* provider = create();
    splitrun::settings_status* status = splitrun::status_interface_of(*provider);
    ASSERT_NE(status, nullptr);
    line_hook hook;
    for (const std::int32_t level : {0, 3, -1}) {
        EXPECT_EQ(status->set_log_hook(&hook, level), status::invalid_argument) << level;
        splitrun::log_hook_subscription refused(*status, hook, level);
        EXPECT_FALSE(refused.ok());
    }
    provider->set_storage_path(L"");  // logs a failure, which no hook receives
    // An absent line cannot be waited for, so a late one gets 200 ms to show itself.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(hook.lines().empty());
    EXPECT_EQ(status->set_log_hook(nullptr, 0), status::ok);  // none set: nothing to remove
    destroy(provider);
}

}  // namespace
