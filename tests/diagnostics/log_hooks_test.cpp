// The log hooks' channel: which lines it takes at each level, that lines
// logged while a hook runs reach no hook, that a hook which blocks holds up
// nobody who logs, and that closing waits for a call under way.
#include "diagnostics/log_hooks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"

namespace {

using namespace splitrun::diagnostics;
using namespace std::chrono_literals;

// The lines a channel handed on, and a gate a test may close to hold the
// delivery thread inside its call.
class recorder {
public:
    log_hook_channel::receiver receiver(std::function<void(std::string_view)> also = {}) {
        return [this, also](std::string_view line) {
            {
                std::unique_lock lock(mutex_);
                ++calls_in_progress_;
                changed_.notify_all();
                opened_.wait(lock, [&] { return open_; });
                lines_.emplace_back(line);
            }
            if (also) also(line);
            std::lock_guard lock(mutex_);
            --calls_in_progress_;
            changed_.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return lines_.size() >= count; });
    }
    bool wait_for_call() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return calls_in_progress_ > 0; });
    }
    void hold() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int calls_in_progress() {
        std::lock_guard lock(mutex_);
        return calls_in_progress_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable opened_;
    std::vector<std::string> lines_;
    int calls_in_progress_ = 0;
    bool open_ = true;
};

TEST(log_hooks, each_level_takes_its_lines_and_lines_logged_by_a_hook_reach_none) {
    struct line_case {
        const char* what;
        hook_level level;
        log_severity severity;
        bool from_the_hook;  // offered while the hook runs, on the delivery thread
        bool delivered;
    };
    const line_case cases[] = {
        {"a failure, level failures", hook_level::failures, log_severity::failure, false, true},
        {"information, level failures", hook_level::failures, log_severity::info, false, false},
        {"a failure, level all", hook_level::all, log_severity::failure, false, true},
        {"information, level all", hook_level::all, log_severity::info, false, true},
        {"a failure the hook logs", hook_level::all, log_severity::failure, true, false},
        {"information the hook logs", hook_level::all, log_severity::info, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder seen;
        // A second channel shows that a hook's own line reaches no hook at all.
        recorder other;
        log_hook_channel channel;
        log_hook_channel other_channel;
        other_channel.open(other.receiver(), hook_level::all);
        channel.open(seen.receiver([&](std::string_view line) {
            if (line == "first" && c.from_the_hook) offer_to_log_hooks("tested", c.severity);
        }),
                     c.level);
        EXPECT_TRUE(log_hooks_attached());
        offer_to_log_hooks("first", log_severity::failure);
        if (!c.from_the_hook) offer_to_log_hooks("tested", c.severity);
        offer_to_log_hooks("last", log_severity::failure);
        const std::vector<std::string> expected = c.delivered
                                                      ? std::vector<std::string>{"first", "tested", "last"}
                                                      : std::vector<std::string>{"first", "last"};
        // At level all the other takes every line not logged by a hook.
        const std::size_t other_expected = c.from_the_hook ? 2 : 3;
        ASSERT_TRUE(seen.wait_for(expected.size()));
        ASSERT_TRUE(other.wait_for(other_expected));
        std::this_thread::sleep_for(20ms);  // nothing more comes
        EXPECT_EQ(seen.lines(), expected);
        EXPECT_EQ(other.lines().size(), other_expected);
        channel.close();
        other_channel.close();
        EXPECT_FALSE(log_hooks_attached());
    }
}

TEST(log_hooks, a_hook_that_blocks_holds_up_nobody_and_is_told_what_it_missed) {
    recorder seen;
    log_hook_channel channel;
    channel.open(seen.receiver(), hook_level::all);
    seen.hold();
    offer_to_log_hooks("held", log_severity::info);
    ASSERT_TRUE(seen.wait_for_call());
    // The queue fills and the rest is counted, without waiting for the hook.
    const auto started = std::chrono::steady_clock::now();
    constexpr std::size_t extra = 5;
    for (std::size_t i = 0; i < log_hook_channel::queue_limit + extra; ++i)
        offer_to_log_hooks("line " + std::to_string(i), log_severity::info);
    const auto took = std::chrono::steady_clock::now() - started;
    seen.release();
    ASSERT_TRUE(seen.wait_for(1 + log_hook_channel::queue_limit));
    // The next line that finds room comes after the count of those left out.
    offer_to_log_hooks("later", log_severity::info);
    ASSERT_TRUE(seen.wait_for(1 + log_hook_channel::queue_limit + 2));
    const std::vector<std::string> lines = seen.lines();
    EXPECT_EQ(lines.front(), "held");
    EXPECT_EQ(lines[log_hook_channel::queue_limit],
              "line " + std::to_string(log_hook_channel::queue_limit - 1));
    EXPECT_NE(lines[lines.size() - 2].find(std::to_string(extra) + " lines left out here"), std::string::npos)
        << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "later");
    std::cout << "  " << log_hook_channel::queue_limit + extra << " lines offered to a blocked hook in "
              << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";
}

TEST(log_hooks, closing_waits_for_the_call_under_way_unless_the_hook_closes_its_own_channel) {
    recorder seen;
    log_hook_channel channel;
    channel.open(seen.receiver(), hook_level::all);
    seen.hold();
    offer_to_log_hooks("in the hook", log_severity::info);
    ASSERT_TRUE(seen.wait_for_call());
    std::thread releaser([&] {
        std::this_thread::sleep_for(200ms);
        seen.release();
    });
    channel.close();
    EXPECT_EQ(seen.calls_in_progress(), 0);  // the call had returned when close() did
    releaser.join();
    offer_to_log_hooks("closed", log_severity::failure);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(seen.lines(), std::vector<std::string>{"in the hook"});

    // A hook that removes itself from its own call does not wait for itself.
    log_hook_channel own;
    recorder by_itself;
    own.open(by_itself.receiver([&](std::string_view) { own.close(); }), hook_level::all);
    offer_to_log_hooks("once", log_severity::info);
    offer_to_log_hooks("never", log_severity::info);
    ASSERT_TRUE(by_itself.wait_for(1));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(by_itself.lines(), std::vector<std::string>{"once"});
}

TEST(log_hooks, an_open_channel_has_messages_formatted_without_a_trace_level) {
    splitrun::testing::set_trace_level(0);
    recorder seen;
    {
        log_hook_channel channel;
        channel.open(seen.receiver(), hook_level::failures);
        log_message("[T] - ", "information {}", 1);
        log_failure("[T] - ", "failure {}", 2);
        ASSERT_TRUE(seen.wait_for(1));
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(seen.lines().size(), 1u);
        // As the writer composes it: prefix, tag, text, no newline.
        EXPECT_EQ(seen.lines()[0], "[0000000005][000007] x [T] - failure 2");
    }
    // Closed: a disabled log costs its one test of the level again.
    EXPECT_EQ(current_trace_level(), 0);
}

}  // namespace
