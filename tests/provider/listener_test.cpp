// Listeners that add and remove listeners from their own callbacks, and
// listeners registered while publications run.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "provider/provider_fixture.hpp"

namespace {

using namespace splitrun;
using namespace splitrun::testing;
using namespace std::chrono_literals;

constexpr char answer[] = R"({"ids":["t1","t2"],"settings":{"a":1,"b":2,"c":3}})";

// Counts its calls and runs `on_first_setting` once, from inside its callback.
class acting_listener final : public settings_listener {
public:
    std::function<void()> on_first_setting;
    std::atomic<int> settings{0};
    std::atomic<int> id_lists{0};

    void on_setting(const char*, const char*) override {
        if (settings++ == 0 && on_first_setting) on_first_setting();
    }
    void on_testcase_ids(const string_list&) override { ++id_lists; }
};

class listeners_in_callbacks : public provider_test {
protected:
    void SetUp() override {
        identify(*provider);
        fake_cloud().answer_with(answer);
    }
    // One publication by the request thread, waited for through a listener
    // that stays registered throughout.
    void publish_once() {
        const std::size_t seen = witness.id_lists().size();
        ASSERT_TRUE(value_of("a", 0));
        ASSERT_TRUE(witness.wait_for_publications(seen + 1, 5s)) << "the publication did not end";
    }
    recording_listener witness;
};

TEST_F(listeners_in_callbacks, a_listener_that_removes_itself_is_not_called_again) {
    acting_listener leaving;
    leaving.on_first_setting = [&] { provider->remove_listener(&leaving); };
    provider->add_listener(&leaving);
    provider->add_listener(&witness);
    publish_once();
    publish_once();
    provider.reset();                // the publications have ended, and the destroy returns
    EXPECT_EQ(leaving.settings, 1);  // its first call, then nothing
    EXPECT_EQ(leaving.id_lists, 0);
    EXPECT_EQ(witness.id_lists().size(), 2u);  // the others are told in full
    EXPECT_EQ(witness.settings().size(), 6u);
}

TEST_F(listeners_in_callbacks, a_listener_that_removes_another_stops_its_calls_at_once) {
    acting_listener first;
    acting_listener second;
    // Whichever is called first removes the other, which is then not called
    // at all: not even for the setting under way.
    first.on_first_setting = [&] { provider->remove_listener(&second); };
    second.on_first_setting = [&] { provider->remove_listener(&first); };
    provider->add_listener(&first);
    provider->add_listener(&second);
    provider->add_listener(&witness);
    publish_once();
    provider.reset();  // the publication has ended for every listener, and they may go
    const int calls = first.settings + first.id_lists + second.settings + second.id_lists;
    EXPECT_EQ(calls, 3 + 1);  // the remover's whole publication, nothing for the one it removed
}

// Removed and added again while a publication runs, a listener is a new
// registration at the same address: it takes part from the next publication,
// as any added listener does. Taken for the old one, it was called from the
// middle of the publication under way (a host that re-adds one object saw
// half of an update).
TEST_F(listeners_in_callbacks, a_listener_removed_and_added_again_waits_for_the_next_publication) {
    acting_listener again;
    acting_listener re_adding;
    re_adding.on_first_setting = [&] {
        provider->remove_listener(&again);
        provider->add_listener(&again);
    };
    provider->add_listener(&re_adding);
    provider->add_listener(&again);
    provider->add_listener(&witness);
    publish_once();
    EXPECT_EQ(again.settings + again.id_lists, 0) << "called from the middle of the publication it rejoined";
    publish_once();
    provider.reset();
    EXPECT_EQ(again.settings, 3);  // the next publication, whole
    EXPECT_EQ(again.id_lists, 1);
}

TEST_F(listeners_in_callbacks, a_listener_added_from_a_callback_is_called_from_the_next_publication) {
    acting_listener added;
    acting_listener adding;
    adding.on_first_setting = [&] { provider->add_listener(&added); };
    provider->add_listener(&adding);
    provider->add_listener(&witness);
    publish_once();
    EXPECT_EQ(added.settings, 0);
    EXPECT_EQ(added.id_lists, 0);
    publish_once();
    provider.reset();  // the publication has ended for every listener, and they may go
    EXPECT_EQ(added.settings, 3);
    EXPECT_EQ(added.id_lists, 1);
}

// Blocks in its first call until let go.
class blocking_listener final : public settings_listener {
public:
    void on_setting(const char*, const char*) override { block_once(); }
    void on_testcase_ids(const string_list&) override { block_once(); }
    bool wait_until_blocked(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return blocked_; });
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool returned() {
        std::lock_guard lock(mutex_);
        return returned_;
    }

private:
    void block_once() {
        std::unique_lock lock(mutex_);
        if (blocked_) return;
        blocked_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        returned_ = true;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool blocked_ = false;
    bool released_ = false;
    bool returned_ = false;
};

// While a listener blocks in its call, adding one and removing another
// return at once; only removing the blocked one waits, for its call.
TEST_F(listeners_in_callbacks, a_listener_that_blocks_holds_up_no_other_registration) {
    blocking_listener blocked;
    acting_listener removed;
    acting_listener added;
    provider->add_listener(&blocked);
    provider->add_listener(&removed);
    provider->add_listener(&witness);
    ASSERT_TRUE(value_of("a", 0));  // the request thread publishes, and blocks in the listener
    ASSERT_TRUE(blocked.wait_until_blocked(5s));
    const auto start = std::chrono::steady_clock::now();
    provider->add_listener(&added);
    provider->remove_listener(&removed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    const int removed_calls = removed.settings + removed.id_lists;
    std::atomic<bool> removal_returned{false};
    std::thread remover([&] {
        provider->remove_listener(&blocked);
        removal_returned = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(removal_returned) << "removing the listener under way waits for its call";
    blocked.let_go();
    remover.join();
    EXPECT_TRUE(blocked.returned());
    ASSERT_TRUE(witness.wait_for_publications(1, 5s));
    EXPECT_EQ(added.settings + added.id_lists, 0);  // not in the publication it was added during
    publish_once();
    provider.reset();
    EXPECT_EQ(added.settings, 3);
    EXPECT_EQ(added.id_lists, 1);
    EXPECT_EQ(removed.settings + removed.id_lists, removed_calls);
}

// A listener that destroys its own provider (through the exported
// function's path) ends the publication: no further listener is called, and
// the request thread finishes the destruction once the callback returns.
TEST_F(listeners_in_callbacks, a_listener_that_destroys_its_provider_leaves_the_destruction_to_its_thread) {
    settings_provider_impl* const own = provider.release();
    // The read below starts the request thread; the destruction waits until
    // the read has returned, since no host thread may be inside a provider
    // that is destroyed.
    std::atomic<bool> read_returned{false};
    acting_listener destroyer;
    destroyer.on_first_setting = [&] {
        for (int i = 0; i < 500 && !read_returned; ++i) std::this_thread::sleep_for(10ms);
        settings_provider_impl::destroy(own);
    };
    acting_listener after;
    own->add_listener(&destroyer);
    own->add_listener(&after);
    string value;
    ASSERT_EQ(own->get_value("a", value, 0), status::ok);
    read_returned = true;
    for (int i = 0; i < 500 && !log_contains("Object destroyed"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(log_contains("Destroyed from one of its listeners"));
    EXPECT_TRUE(log_contains("Object destroyed"));
    EXPECT_EQ(destroyer.settings, 1);
    EXPECT_EQ(destroyer.id_lists, 0);
    // Called before the destroyer or not at all, never after it.
    EXPECT_LE(after.settings, 1);
    EXPECT_EQ(after.id_lists, 0);
}

// Counts the publications it saw whole and those it came into midway.
class whole_or_nothing_listener final : public settings_listener {
public:
    std::atomic<int> whole{0};
    std::atomic<int> joined_midway{0};
    std::atomic<int> calls{0};
    void on_setting(const char*, const char*) override {
        ++calls;
        ++settings_;
    }
    void on_testcase_ids(const string_list& ids) override {
        ++calls;
        if (settings_ == 3 && ids.Count() == 2)
            ++whole;
        else
            ++joined_midway;
        settings_ = 0;
    }

private:
    int settings_ = 0;  // the request thread alone calls in
};

// Added while publications run, a listener takes part from the next one,
// whole; removed, it is not called again once the removal has returned
// (settings of the publication under way without its ids are what a removal
// in its middle leaves: no id list ends them).
TEST_F(provider_test, a_listener_added_during_publications_sees_each_of_them_whole) {
    identify(*provider);
    provider->set_update_interval(1);
    fake_cloud().answer_with(answer);
    ASSERT_TRUE(value_of("a", 0));
    std::atomic<bool> stop{false};
    int joined_midway = 0;
    int whole = 0;
    int called_after_removal = 0;
    std::thread churn([&] {
        while (!stop) {
            whole_or_nothing_listener listener;
            provider->add_listener(&listener);
            std::this_thread::sleep_for(1ms);
            provider->remove_listener(&listener);
            const int calls = listener.calls;
            std::this_thread::sleep_for(2ms);
            called_after_removal += listener.calls - calls;
            joined_midway += listener.joined_midway;
            whole += listener.whole;
        }
    });
    std::this_thread::sleep_for(1000ms);
    stop = true;
    churn.join();
    EXPECT_EQ(joined_midway, 0);
    EXPECT_EQ(called_after_removal, 0);
    EXPECT_GT(whole, 0);
}

}  // namespace
