// A host, a file system and a cloud that do what they may but should not: a
// listener that reads with a refresh, destruction in the middle of a
// notification, files of any size, answers nested as deep as allowed.
#include <atomic>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "provider/provider_fixture.hpp"
#include "settings/server_response.hpp"

namespace {

using namespace splitrun;
using namespace splitrun::testing;
using namespace std::chrono_literals;

// One setting and one id, so a whole publication is one on_setting call followed by one
// on_testcase_ids call.
constexpr char answer[] = R"({"ids":["t1"],"settings":{"n":1}})";

// Reads with a refresh from inside every notification, as listeners may.
class refreshing_listener final : public settings_listener {
public:
    explicit refreshing_listener(settings_provider& p) : provider(p) {}
    void on_setting(const char*, const char*) override {}
    void on_testcase_ids(const string_list&) override {
        string value;
        // A last argument of 0 asks for a refresh; this one runs on the thread that is delivering
        // the notification.
        statuses.push_back(provider.get_value("n", value, 0));
        // Counted only after the status is stored, so a test that sees the count rise knows the
        // refresh inside the callback has returned.
        ++publications;
    }
    settings_provider& provider;
    std::vector<std::int32_t> statuses;  // written on the request thread only
    std::atomic<int> publications{0};
};

TEST_F(provider_test, a_listener_that_refreshes_gets_one_more_request_and_no_more_publications) {
    identify(*provider);
    fake_cloud().answer_with(answer);
    refreshing_listener listener(*provider);
    provider->add_listener(&listener);
    // Makes the first request; its publication then calls the listener, whose own refresh makes
    // the second.
    ASSERT_TRUE(value_of("n", 0));
    // Polls for at most a second, 100 rounds of 10 ms, and leaves early once the publication has
    // arrived.
    for (int i = 0; i < 100 && listener.publications == 0; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(500ms);  // time for any further round to show
    // A publication for the listener's own refresh would call it again, which would refresh again,
    // and the two would feed each other without end.
    EXPECT_EQ(listener.publications, 1);
    EXPECT_EQ(fake_cloud().request_count(), 2u);
    // The listener is a local of this test, so it must be unregistered before it goes out of
    // scope. It also comes before the read of statuses, a plain vector that the callback writes.
    provider->remove_listener(&listener);
    EXPECT_EQ(listener.statuses, (std::vector<std::int32_t>{status::ok}));
}

// Holds the first notification until the test lets it go.
class gated_listener final : public settings_listener {
public:
    void on_setting(const char* name, const char* value) override {
        std::unique_lock lock(mutex);
        // Recorded before the wait, so the first value is already in the list while the callback
        // is held.
        seen.push_back(std::string(name) + "=" + value);
        inside = true;
        changed.notify_all();
        // Waiting releases the mutex, which lets the test look at the flags while the callback is
        // held. Nothing resets open, so later notifications pass straight through.
        changed.wait(lock, [&] { return open; });
    }
    void on_testcase_ids(const string_list&) override {
        std::lock_guard lock(mutex);
        ++publications;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
    bool inside = false;
    bool open = false;
    int publications = 0;
};

TEST_F(provider_test, a_host_refresh_during_a_notification_is_published_after_it) {
    identify(*provider);
    fake_cloud().answer_with(answer);
    gated_listener listener;
    provider->add_listener(&listener);
    ASSERT_TRUE(value_of("n", 0));
    {
        std::unique_lock lock(listener.mutex);
        // The predicate covers both orders: if the callback got there first, the wait returns at
        // once instead of missing the signal.
        ASSERT_TRUE(listener.changed.wait_for(lock, 5s, [&] { return listener.inside; }));
    }
    fake_cloud().answer_with(R"({"ids":["t1"],"settings":{"n":2}})");
    // The refresh returns the new value while the callback for n=1 is still held, so a host's read
    // does not wait for a listener to finish.
    ASSERT_EQ(value_of("n", 0), "2");  // a host thread refreshes meanwhile
    {
        std::unique_lock lock(listener.mutex);
        // Changed under the mutex, so the held callback cannot test the flag and then miss the
        // signal.
        listener.open = true;
        listener.changed.notify_all();
        ASSERT_TRUE(listener.changed.wait_for(lock, 5s, [&] { return listener.publications == 2; }));
        // Both values arrive, in order: the second update neither overtakes the held one nor
        // replaces it. The lock is held here, as seen is not atomic.
        EXPECT_EQ(listener.seen, (std::vector<std::string>{"n=1", "n=2"}));
    }
    provider->remove_listener(&listener);
}

// Refreshes, then reads what is stored, while the host destroys the provider.
class late_reading_listener final : public settings_listener {
public:
    explicit late_reading_listener(settings_provider& p) : provider(p) {}
    void on_setting(const char*, const char*) override {}
    void on_testcase_ids(const string_list&) override {
        // Only the first notification acts. Further ones are still counted, so the test can tell
        // that there were none.
        if (calls++ != 0) return;
        entered = true;
        while (!destroying) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(100ms);  // the stop is under way by now
        string value;
        refreshed = provider.get_value("n", value, 0);
        // A last argument of 1 reads what is stored, here what the refresh just above has fetched.
        cached = provider.get_value("n", value, 1);
    }
    settings_provider& provider;
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> destroying{false};
    // Stays at -1 until the callback has made its read.
    std::atomic<std::int32_t> refreshed{-1};
    std::atomic<std::int32_t> cached{-1};
};

TEST_F(provider_test, destruction_while_a_listener_refreshes_joins_the_one_thread_there_is) {
    identify(*provider);
    fake_cloud().answer_with(answer);
    late_reading_listener listener(*provider);
    provider->add_listener(&listener);
    ASSERT_TRUE(value_of("n", 0));
    for (int i = 0; i < 500 && !listener.entered; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(listener.entered);
    // Must come before the reset: the callback spins on this flag, and a reset that waits for the
    // callback would otherwise never return.
    listener.destroying = true;
    provider.reset();
    // Read straight after the reset, with no further wait, because the destruction has to outlast
    // the callback that stores these results.
    EXPECT_EQ(listener.refreshed, status::ok);
    EXPECT_EQ(listener.cached, status::ok);
    // The refresh made during the destruction succeeds but gets no publication of its own.
    EXPECT_EQ(listener.calls, 1);
    EXPECT_TRUE(log_contains("Object destroyed"));
}

TEST_F(provider_test, files_beyond_their_limits_are_refused_unread_and_the_storage_file_replaced) {
    write_text(storage_file(), "{}");
    // 2 << 30 is 2147483648, one more than a 32-bit int can hold, hence the ULL. The log line
    // below must show the same number.
    std::filesystem::resize_file(storage_file(), 2ULL << 30);  // sparse: no disk, and no memory either
    // A usable app id, so if the file were read despite its size, the refresh further down would
    // have an id to work with.
    write_text(config_file(), R"({"app_id":"from-file"})");
    std::filesystem::resize_file(config_file(), 3ULL << 30);
    // Setting the path loads both files at once, so their messages can be checked right after it.
    provider->set_storage_path(folder.wstring().c_str());
    EXPECT_TRUE(
        log_contains("load_module_data_from_file() - Cache file not read: " + storage_file().string() +
                     ": 2147483648 bytes, more than the limit of 67108864; the next save replaces it"));
    EXPECT_TRUE(log_contains("load_config_from_file() - Config file not read: " + config_file().string() +
                             ": 3221225472 bytes, more than the limit of 1048576"));
    EXPECT_EQ(value_of("n"), std::nullopt);

    provider->set_app_version("1.0");  // no app id came from the file: the refresh fails
    string value;
    EXPECT_EQ(provider->get_value("n", value, 0), status::refresh_failed);
    // The oversized file has become a small one, although no refresh has succeeded and there are
    // no settings to save.
    EXPECT_EQ(read_text(storage_file()), R"({"app_version":"1.0","fields":[],"version":1})");
}

TEST_F(provider_test, the_deepest_answer_accepted_is_read_back_at_the_next_start) {
    // The answer's content and its settings object take two of the levels the
    // content may have; the value nests in the rest.
    const std::size_t levels = max_response_depth - 2;
    // With 3 levels this would be [[[7]]]. It has no spaces, so the value read back can be
    // compared as plain text.
    const std::string deep = std::string(levels, '[') + "7" + std::string(levels, ']');
    fake_cloud().answer_with(R"({"ids":["t"],"settings":{"deep":)" + deep + "}}");
    identify(*provider);
    ASSERT_EQ(value_of("deep", 0), deep);

    // Cleared so that the check for load messages below covers the restarted provider alone.
    clear_captured_log();
    // A second provider on the same folder plays the next start: what it knows can only come from
    // the file the first one saved.
    settings_provider_impl restarted;
    restarted.set_storage_path(folder.wstring().c_str());
    string value;
    ASSERT_EQ(restarted.get_value("deep", value, 1), status::ok);
    EXPECT_EQ(value.GetText(), deep);
    // The loader logs when it refuses a file, so silence here means the deepest value was taken
    // without complaint.
    EXPECT_FALSE(log_contains("load_module_data_from_file"));

    // One more pair of brackets around the same value makes it a single level deeper than the
    // answer accepted above.
    fake_cloud().answer_with(R"({"ids":["t"],"settings":{"deep":[)" + deep + "]}}");
    EXPECT_EQ(provider->get_value("deep", value, 0), status::refresh_failed);
    // The envelope around the result takes the level the settings reader
    // keeps back, so the cloud client's answer reader refuses it first.
    EXPECT_TRUE(log_contains("cirrox_service::process_response() - Response nested deeper than 256 levels"));
}

TEST_F(provider_test, an_update_interval_below_a_second_is_logged_wherever_it_comes_from) {
    // A way to set the interval on a new provider, and whether the warning is expected from it.
    struct interval_case {
        const char* what;
        std::function<void(settings_provider_impl&)> set;
        bool logged;
    };
    // 999 and 1000 sit on either side of the limit, so the warning must start strictly below one
    // second.
    const interval_case cases[] = {
        {"setter, zero", [](settings_provider_impl& p) { p.set_update_interval(0); }, true},
        {"setter, 999 ms", [](settings_provider_impl& p) { p.set_update_interval(999); }, true},
        {"setter, one second", [](settings_provider_impl& p) { p.set_update_interval(1000); }, false},
        {"file, 500 ms",
         [this](settings_provider_impl& p) {
             // Written before the path is set, since setting the path is what reads it. Each file
             // case overwrites the file of the one before.
             write_text(config_file(), R"({"update_interval":500})");
             p.set_storage_path(folder.wstring().c_str());
         },
         true},
        {"file, negative: refused, so no interval to warn of",
         [this](settings_provider_impl& p) {
             write_text(config_file(), R"({"update_interval":-5})");
             p.set_storage_path(folder.wstring().c_str());
         },
         false},
        {"file, a minute",
         [this](settings_provider_impl& p) {
             write_text(config_file(), R"({"update_interval":60000})");
             p.set_storage_path(folder.wstring().c_str());
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new provider for each case, so no interval carries over from the last one.
        settings_provider_impl fresh;
        // Without this, a warning from an earlier case would satisfy the search in a later one.
        clear_captured_log();
        c.set(fresh);
        EXPECT_EQ(log_contains("is below one second"), c.logged);
    }
}

// Host objects that throw in our own compiler's model (a host built with the
// same toolchain). A listener loses its own call only; a visitor, the host's
// list or its string's memory make the read fail with 5, and the next read
// works as if nothing had happened.
class throwing_listener final : public settings_listener {
public:
    void on_setting(const char*, const char*) override {
        // Counted before the throw, so calls that fail are included.
        ++settings;
        throw std::runtime_error("listener failed");
    }
    void on_testcase_ids(const string_list&) override { ++id_lists; }
    std::atomic<int> settings{0};
    std::atomic<int> id_lists{0};
};

TEST_F(provider_test, a_listener_that_throws_loses_its_own_call_and_the_others_are_told) {
    identify(*provider);
    fake_cloud().answer_with(R"({"ids":["t1"],"settings":{"a":1,"b":2}})");
    throwing_listener thrower;
    recording_listener witness;
    provider->add_listener(&thrower);
    provider->add_listener(&witness);
    for (std::size_t publication = 1; publication <= 2; ++publication) {
        ASSERT_TRUE(value_of("a", 0));
        // Each round waits for its publication to end before the next refresh, so the two stay
        // separate.
        ASSERT_TRUE(witness.wait_for_publications(publication, 5s));
    }
    // Ends the request thread's work before the counters are compared, while both listeners are
    // still alive.
    provider.reset();
    EXPECT_EQ(witness.settings().size(), 4u);
    // Two settings in each of two publications: throwing on the first does not cost the listener
    // the second, nor the id list after it.
    EXPECT_EQ(thrower.settings, 4);
    EXPECT_EQ(thrower.id_lists, 2);
    EXPECT_TRUE(log_contains("publish_settings() - A listener threw: listener failed"));
}

// Throws on its second visit, so the failure comes midway, with one setting already delivered.
class throwing_visitor final : public settings_visitor {
public:
    void visit(const string&, const string&) override {
        // The count stands before the flag in the condition, so visits are counted whether or not
        // the visitor throws.
        if (++visits == 2 && throws) throw std::runtime_error("visitor failed");
    }
    bool throws = true;
    int visits = 0;
};

// Passes each call on to a real list, except that the second Append may throw, when one entry is
// already in.
class throwing_list final : public string_list {
public:
    std::int32_t Append(const string& entry) override {
        if (++appends == 2 && throws) throw std::length_error("list failed");
        return list.Append(entry);
    }
    std::int32_t Prepend(const string& entry) override { return list.Prepend(entry); }
    const string* Last() const override { return list.Last(); }
    string* Last() override { return list.Last(); }
    std::int32_t GetLast(string& entry) override { return list.GetLast(entry); }
    const string* First() const override { return list.First(); }
    string* First() override { return list.First(); }
    std::int32_t GetFirst(string& entry) override { return list.GetFirst(entry); }
    void Remove(qv::IListEnum<string>& position) override { list.Remove(position); }
    qv::IConstListEnum<string>* GetConstEnum() const override { return list.GetConstEnum(); }
    qv::IListEnum<string>* GetEnum() override { return list.GetEnum(); }
    void Clear() override { list.Clear(); }
    std::uint64_t Count() const override { return list.Count(); }

    bool throws = true;
    int appends = 0;
    qv::List<string> list;
};

TEST_F(provider_test, a_visitor_or_list_that_throws_fails_the_read_and_nothing_else) {
    identify(*provider);
    fake_cloud().answer_with(R"({"ids":["t1","t2"],"settings":{"a":1,"b":2,"c":3}})");
    // One refresh fills the store; the reads in the cases below work from it.
    ASSERT_TRUE(value_of("a", 0));
    const struct {
        const char* name;
        std::function<std::int32_t(bool throws)> read;
        const char* line;
    } cases[] = {
        {"visitor",
         [&](bool throws) {
             throwing_visitor visitor;
             visitor.throws = throws;
             const std::int32_t result = provider->get_values(visitor, 1);
             // Of three settings, the throwing visitor sees two and the quiet one sees them all.
             EXPECT_EQ(visitor.visits, throws ? 2 : 3);  // the visit ends at the throw
             return result;
         },
         "get_values() - A visitor threw: visitor failed"},
        {"list",
         [&](bool throws) {
             throwing_list list;
             list.throws = throws;
             const std::int32_t result = provider->get_testcase_ids(list);
             // The first id was in the list when the second Append threw, so a count of 0 means
             // the provider has taken it out again.
             EXPECT_EQ(list.Count(), throws ? 0u : 2u);  // never half the ids
             return result;
         },
         "get_testcase_ids() - The host's list threw: list failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No refresh takes part here; a read broken by a host object reports the same status as a
        // failed refresh.
        EXPECT_EQ(c.read(true), status::refresh_failed);
        EXPECT_TRUE(log_contains(c.line));
        // Repeats the read with a new, quiet object on the same provider, to show that the throw
        // left nothing locked or half done in it.
        EXPECT_EQ(c.read(false), status::ok);
    }
}

}  // namespace
