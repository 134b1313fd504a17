// The request thread's schedule and its faults, with short intervals.
#include <atomic>
#include <thread>

#include "provider/provider_fixture.hpp"
#include "provider/request_schedule.hpp"
#include "provider/save_retries.hpp"

namespace {

using namespace splitrun;
using namespace splitrun::testing;
using namespace std::chrono_literals;

constexpr char answer[] = R"({"ids":["t1"],"settings":{"n":1}})";

// A storage file whose settings were last updated `age` ago.
std::string stored_document(std::chrono::seconds age) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()) -
                     age;
    return R"({"app_version":"1.0","cache":{"ids":["t0"],"last_update":)" + std::to_string(now.count()) +
           R"(,"settings":{"n":0}},"fields":[],"version":1})";
}

TEST(request_schedule, decides_when_the_next_update_is_due) {
    constexpr std::int64_t s = 10'000'000;  // one second in ticks
    struct schedule_case {
        const char* what;
        schedule_state state;
        schedule_step expected;
    };
    const schedule_case cases[] = {
        {"nothing stored, delay pending",
         {100 * s, 5 * s, std::nullopt, true, 30, 90 * s, std::nullopt},
         {false, 120 * s, false}},
        {"nothing stored, delay over",
         {121 * s, 5 * s, std::nullopt, true, 30, 90 * s, std::nullopt},
         {true, 126 * s, true}},
        {"nothing stored, no delay",
         {100 * s, std::nullopt, std::nullopt, true, 0, 100 * s, std::nullopt},
         {true, 100 * s + 864'000'000'000, false}},
        {"nothing stored, the last attempt failed: an interval later",
         {100 * s, 5 * s, std::nullopt, false, 0, 90 * s, 98 * s},
         {false, 103 * s, false}},
        {"nothing stored, the last attempt failed an interval ago",
         {103 * s, 5 * s, std::nullopt, false, 0, 90 * s, 98 * s},
         {true, 108 * s, false}},
        {"nothing stored, the last attempt failed, no interval: a day later",
         {100 * s, std::nullopt, std::nullopt, false, 0, 90 * s, 99 * s},
         {false, 99 * s + 864'000'000'000, false}},
        {"nothing stored, a failed attempt ahead of the clock: due now",
         {100 * s, 5 * s, std::nullopt, false, 0, 90 * s, 200 * s},
         {true, 105 * s, false}},
        {"stored, no interval",
         {100 * s, std::nullopt, 99 * s, false, 0, 0, std::nullopt},
         {false, 100 * s + 864'000'000'000, false}},
        {"stored, not yet due",
         {100 * s, 10 * s, 95 * s, false, 0, 0, std::nullopt},
         {false, 105 * s, false}},
        {"stored, overdue", {100 * s, 10 * s, 20 * s, false, 0, 0, std::nullopt}, {true, 40 * s, false}},
        {"interval zero is raised",
         {100 * s, 0, 100 * s, false, 0, 0, std::nullopt},
         {false, 100 * s + minimum_update_interval_ticks, false}},
        {"negative interval is raised",
         {100 * s, -5 * s, 100 * s, false, 0, 0, std::nullopt},
         {false, 100 * s + minimum_update_interval_ticks, false}},
        {"stored in the future: due now",
         {100 * s, 10 * s, 100 * s + 86400 * s, false, 0, 0, std::nullopt},
         {true, 110 * s, false}},
        {"stored far in the future: due now",
         {100 * s, 10 * s, INT64_MAX - 1, false, 0, 0, std::nullopt},
         {true, 110 * s, false}},
        {"a huge interval does not wrap",
         {100 * s, INT64_MAX - 1, 99 * s, false, 0, 0, std::nullopt},
         {false, INT64_MAX, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const schedule_step step = next_schedule_step(c.state);
        EXPECT_EQ(step.run_update, c.expected.run_update);
        EXPECT_EQ(step.wait_until, c.expected.wait_until);
        EXPECT_EQ(step.clear_initial_delay, c.expected.clear_initial_delay);
    }
    EXPECT_EQ(request_delay_ticks(30), 30 * s);
    EXPECT_EQ(request_delay_ticks(INT32_MAX), std::int64_t{maximum_request_delay_seconds} * s);
}

TEST(save_retries, the_pause_after_failed_saves_doubles_up_to_a_minute) {
    constexpr std::int64_t s = 10'000'000;
    const std::pair<unsigned, std::int64_t> cases[] = {{0, 1 * s},   {1, 1 * s},   {2, 2 * s},  {3, 4 * s},
                                                       {4, 8 * s},   {6, 32 * s},  {7, 64 * s}, {8, 64 * s},
                                                       {40, 64 * s}, {~0u, 64 * s}};
    for (const auto& [failures, pause] : cases)
        EXPECT_EQ(save_retry_delay_ticks(failures), pause) << failures;

    // The retry comes one pause after the failure; a clock set back makes it due at once.
    failed_saves saves;
    EXPECT_FALSE(saves.pending());
    EXPECT_FALSE(saves.retry_due(100 * s));
    saves.failed({save_step::write, 21}, 100 * s, true);
    saves.failed({save_step::write, 21}, 101 * s, false);
    EXPECT_EQ(saves.next_retry(101 * s), 103 * s);
    EXPECT_FALSE(saves.retry_due(102 * s));
    EXPECT_TRUE(saves.retry_due(103 * s));
    EXPECT_TRUE(saves.retry_due(30 * s)) << "the clock was set back";
    EXPECT_EQ(saves.next_retry(30 * s), 30 * s);
    EXPECT_EQ(saves.written(), 2u);
    EXPECT_FALSE(saves.pending());
}

TEST(save_retries, a_failure_that_repeats_is_logged_again_only_after_ten_minutes) {
    constexpr std::int64_t s = 10'000'000;
    const save_failure held{save_step::write, 5};
    struct log_case {
        const char* what;
        save_failure failure;
        std::int64_t at;
        bool logged;
    };
    // One run of failures, each recorded as it was judged.
    const log_case run[] = {
        {"the first", held, 1000 * s, true},
        {"the same a second later", held, 1001 * s, false},
        {"the same with another code", {save_step::write, 32}, 1002 * s, true},
        {"the first code again", held, 1003 * s, true},
        {"the same nine minutes on", held, 1543 * s, false},
        {"the same ten minutes on", held, 1603 * s, true},
        {"another step", {save_step::open, 5}, 1604 * s, true},
        {"the same with the clock set back", {save_step::open, 5}, 500 * s, true},
    };
    failed_saves saves;
    for (const log_case& each : run) {
        const bool logged = saves.worth_logging(each.failure, each.at);
        EXPECT_EQ(logged, each.logged) << each.what;
        saves.failed(each.failure, each.at, logged);
    }
    EXPECT_EQ(saves.failures(), 8u);
    saves.failed(held, 501 * s, false);
    EXPECT_EQ(saves.unlogged(), 1u);
    // A run that ended starts again with a line of its own.
    EXPECT_EQ(saves.written(), 9u);
    EXPECT_TRUE(saves.worth_logging(held, 502 * s));
}
TEST_F(provider_test, a_successful_read_starts_the_thread_which_publishes_to_listeners) {
    identify(*provider);
    recording_listener first;
    recording_listener second;
    provider->add_listener(&first);
    provider->add_listener(&first);  // once only
    provider->add_listener(&second);
    fake_cloud().answer_with(R"({"ids":["t1","t2"],"settings":{"b":"x","a":[1]}})");
    ASSERT_TRUE(value_of("a", 0));
    ASSERT_TRUE(first.wait_for_publications(1, 5s));
    ASSERT_TRUE(second.wait_for_publications(1, 5s));
    EXPECT_EQ(first.settings(), (std::vector<std::string>{"a=[1]", R"(b="x")"}));
    ASSERT_EQ(first.id_lists().size(), 1u);
    auto ids = first.id_lists()[0];
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"t1", "t2"}));
    provider->remove_listener(&second);
    ASSERT_TRUE(value_of("a", 0));
    ASSERT_TRUE(first.wait_for_publications(2, 5s));
    EXPECT_EQ(second.id_lists().size(), 1u);
}

TEST_F(provider_test, the_first_background_update_waits_for_the_random_delay) {
    write_text(config_file(), R"({"request_min_delay":1,"request_max_delay":2})");
    identify(*provider);  // draws a delay of one or two seconds
    EXPECT_TRUE(log_contains("config request_max_dely 2, random request delay "));
    fake_cloud().answer_with(answer);
    const auto started = std::chrono::steady_clock::now();
    provider->start_request_thread();
    ASSERT_TRUE(fake_cloud().wait_for_requests(1, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(provider_test, a_failed_first_update_is_retried_after_the_interval) {
    identify(*provider);
    provider->set_update_interval(150);
    fake_cloud().fail_with(1);
    const auto started = std::chrono::steady_clock::now();
    provider->start_request_thread();
    ASSERT_TRUE(fake_cloud().wait_for_requests(2, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
}

TEST_F(provider_test, an_overdue_update_runs_at_once_and_none_runs_without_an_interval) {
    write_text(storage_file(), stored_document(3600s));
    provider->set_storage_path(folder.wstring().c_str());
    provider->set_app_id("app-1");
    fake_cloud().answer_with(answer);
    provider->start_request_thread();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(fake_cloud().request_count(), 0u);  // stored settings and no interval: no update
    provider->set_update_interval(60'000);        // due an hour ago: the thread wakes and updates
    ASSERT_TRUE(fake_cloud().wait_for_requests(1, 10s));
    provider->set_update_interval(60'000);  // the same value does not wake it again
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(fake_cloud().request_count(), 1u);
}

TEST_F(provider_test, a_failed_update_with_stored_settings_moves_the_last_update) {
    write_text(storage_file(), stored_document(3600s));
    provider->set_storage_path(folder.wstring().c_str());
    provider->set_app_id("app-1");
    provider->set_update_interval(200);
    fake_cloud().fail_with(1);
    provider->start_request_thread();
    ASSERT_TRUE(fake_cloud().wait_for_requests(1, 10s));
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(fake_cloud().wait_for_requests(2, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - first, 150ms);  // one interval after the failed attempt
    // The moved time is saved with the next save.
    provider->stop_request_thread();
    provider->set_field("k", "v");
    const auto saved = nlohmann::json::parse(read_text(storage_file()));
    const auto hour_ago = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch() - 3600s)
                              .count();
    EXPECT_GT(saved["cache"]["last_update"].get<std::int64_t>(), hour_ago + 60);
}

TEST_F(provider_test, stop_wakes_a_sleeping_thread_and_later_starts_end_at_once) {
    identify(*provider);
    fake_cloud().answer_with(answer);
    ASSERT_TRUE(value_of("n", 0));  // starts the thread; it then sleeps for a day
    provider->stop_request_thread();
    provider->stop_request_thread();  // nothing left to join
    provider->start_request_thread();
    provider->set_update_interval(1);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(fake_cloud().request_count(), 1u);  // no background update after the stop
    ASSERT_TRUE(value_of("n", 0));                // reads still refresh synchronously
    EXPECT_EQ(fake_cloud().request_count(), 2u);
}

TEST_F(provider_test, destruction_waits_for_a_request_in_flight) {
    identify(*provider);
    provider->set_update_interval(1);
    fake_cloud().answer_with(answer);
    ASSERT_TRUE(value_of("n", 0));
    fake_cloud().delay_answers(300ms);
    ASSERT_TRUE(fake_cloud().wait_for_requests(2, 10s));  // the background one is under way
    provider.reset();
    EXPECT_TRUE(log_contains("Object destroyed"));
}

class stopping_listener final : public settings_listener {
public:
    settings_provider* provider = nullptr;
    std::atomic<int> calls{0};
    void on_setting(const char*, const char*) override {}
    void on_testcase_ids(const string_list&) override {
        ++calls;
        provider->stop_request_thread();
    }
};

TEST_F(provider_test, a_listener_that_stops_the_thread_does_not_hang_it) {
    identify(*provider);
    stopping_listener listener;
    listener.provider = provider.get();
    provider->add_listener(&listener);
    fake_cloud().answer_with(answer);
    ASSERT_TRUE(value_of("n", 0));
    for (int i = 0; i < 500 && listener.calls == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(listener.calls, 1);
    for (int i = 0; i < 500 && !log_contains("stop_request_thread() - "); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(log_contains("[SPLITRUN] :: settings_provider_impl::stop_request_thread() - "));
    provider->remove_listener(&listener);
    provider.reset();  // joins the thread that ended its own loop
}

class blocking_listener final : public settings_listener {
public:
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    void on_setting(const char*, const char*) override {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    }
    void on_testcase_ids(const string_list&) override {}
};

TEST_F(provider_test, removing_a_listener_waits_for_the_notification_in_progress) {
    identify(*provider);
    blocking_listener listener;
    provider->add_listener(&listener);
    fake_cloud().answer_with(answer);
    ASSERT_TRUE(value_of("n", 0));
    {
        std::unique_lock lock(listener.mutex);
        ASSERT_TRUE(listener.changed.wait_for(lock, 5s, [&] { return listener.inside; }));
    }
    // Host reads go on while a listener runs: it holds no provider lock.
    EXPECT_EQ(value_of("n"), "1");
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        provider->remove_listener(&listener);
        removed = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(removed);
    {
        std::lock_guard lock(listener.mutex);
        listener.release = true;
    }
    listener.changed.notify_all();
    remover.join();
    EXPECT_TRUE(removed);
}

TEST_F(provider_test, two_providers_share_nothing) {
    identify(*provider);
    auto other = std::make_unique<settings_provider_impl>();
    other->set_app_id("other-app");
    other->set_app_version("9");
    fake_cloud().answer_with(answer);
    ASSERT_TRUE(value_of("n", 0));
    string value;
    EXPECT_EQ(other->get_value("n", value, 1), status::not_found);
    ASSERT_EQ(other->get_value("n", value, 0), status::ok);
    const auto requests = fake_cloud().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].app_id, "other-app");
    other.reset();
    EXPECT_EQ(value_of("n"), "1");
}

}  // namespace
