// The test double for host unit tests answers as the library does: its
// statuses, its time-outs, its publications and the listener rules, and it
// stays whole when several threads use it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <splitrun/settings_changes.hpp>
#include <splitrun/testing/fake_settings_provider.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace splitrun::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// Writes each call down as "NAME=VALUE" or "ids:ID,ID", and may act inside it.
struct logging_listener final : settings_listener {
    std::vector<std::string>* log;
    std::string tag;
    std::function<void(logging_listener&)> inside;  // once, at its first on_setting
    std::thread::id thread;

    logging_listener(std::vector<std::string>& shared_log, std::string name)
        : log(&shared_log), tag(std::move(name)) {}
    void on_setting(const char* name, const char* value) override {
        log->push_back(tag + " " + name + "=" + value);
        thread = std::this_thread::get_id();
        if (inside) std::exchange(inside, nullptr)(*this);
    }
    void on_testcase_ids(const string_list& ids) override {
        std::string text = tag + " ids:";
        for (const std::string& id : list_texts(ids)) text += id + ",";
        log->push_back(text);
    }
};

void make_refreshable(fake_settings_provider& provider) {
    provider.set_app_id("fake-test");
    provider.set_app_version("1.0");
}

std::int32_t cached_value(fake_settings_provider& provider, const char* name, std::string* text = nullptr) {
    string value;
    const std::int32_t result = provider.get_value(name, value, 1);
    if (text != nullptr) *text = value.GetText();
    return result;
}

struct ignoring_visitor final : settings_visitor {
    void visit(const string&, const string&) override {}
};

TEST(fake_settings_provider, statuses_follow_the_library) {
    struct status_case {
        const char* label;
        std::function<std::int32_t(fake_settings_provider&)> call;
        std::int32_t expected;
    };
    string out;
    ignoring_visitor visitor;
    qv::List<string> ids;
    const status_case cases[] = {
        {"get_value, null name", [&](auto& p) { return p.get_value(nullptr, out, 1); },
         status::invalid_argument},
        {"cached get_value, nothing stored", [&](auto& p) { return p.get_value("a", out, 1); },
         status::not_found},
        {"cached get_values, nothing stored", [&](auto& p) { return p.get_values(visitor, 1); },
         status::not_found},
        {"get_testcase_ids, nothing stored", [&](auto& p) { return p.get_testcase_ids(ids); }, status::ok},
        {"refresh without an app id", [&](auto& p) { return p.get_value("a", out, 0); },
         status::refresh_failed},
        {"refresh without a version",
         [&](auto& p) {
             p.set_app_id("x");
             return p.get_values(visitor, 0);
         },
         status::refresh_failed},
        {"refresh, name missing",
         [&](auto& p) {
             make_refreshable(p);
             return p.get_value("b", out, 0);
         },
         status::not_found},
        {"version 1.2.3", [](auto& p) { return p.set_app_version("1.2.3"); }, status::ok},
        {"version 1..2", [](auto& p) { return p.set_app_version("1..2"); }, status::ok},
        {"version 1.2.", [](auto& p) { return p.set_app_version("1.2."); }, status::invalid_argument},
        {"version 1.a", [](auto& p) { return p.set_app_version("1.a"); }, status::invalid_argument},
        {"version empty", [](auto& p) { return p.set_app_version(""); }, status::invalid_argument},
        {"version null", [](auto& p) { return p.set_app_version(nullptr); }, status::invalid_argument},
        {"anon id not UTF-8", [](auto& p) { return p.set_anon_id("\xFF"); }, status::invalid_argument},
        {"anon id null", [](auto& p) { return p.set_anon_id(nullptr); }, status::invalid_argument},
        {"app id null", [](auto& p) { return p.set_app_id(nullptr); }, status::invalid_argument},
        {"report without a key", [](auto& p) { return p.enable_tolva_report(nullptr, "x"); },
         status::invalid_argument},
        {"interval", [](auto& p) { return p.set_update_interval(0); }, status::ok},
    };
    for (const status_case& row : cases) {
        SCOPED_TRACE(row.label);
        fake_settings_provider provider;
        provider.set_setting("a", "1");  // the cloud's, not stored
        EXPECT_EQ(row.call(provider), row.expected);
    }
}

TEST(fake_settings_provider, a_refresh_commits_the_cloud_then_publishes_settings_then_ids) {
    fake_settings_provider provider;
    make_refreshable(provider);
    std::vector<std::string> log;
    logging_listener first(log, "1");
    logging_listener second(log, "2");
    provider.add_listener(&first);
    provider.add_listener(&second);
    provider.add_listener(&first);  // registered once
    provider.set_settings({{"b", "true"}, {"a", "\"x\""}});
    provider.set_testcase_ids({"tc-1", "tc-2", "tc-1"});
    EXPECT_EQ(cached_value(provider, "a"), status::not_found) << "the cloud's settings are not stored yet";

    provider.fail_next_refreshes(1);
    EXPECT_EQ(provider.refresh(), status::refresh_failed);
    EXPECT_EQ(cached_value(provider, "a"), status::not_found) << "a failed refresh commits nothing";
    EXPECT_TRUE(log.empty()) << "and publishes nothing";

    EXPECT_EQ(provider.refresh(), status::ok);
    std::string text;
    EXPECT_EQ(cached_value(provider, "a", &text), status::ok);
    EXPECT_EQ(text, "\"x\"");
    EXPECT_EQ(log, (std::vector<std::string>{"1 a=\"x\"", "2 a=\"x\"", "1 b=true", "2 b=true",
                                             "1 ids:tc-1,tc-2,", "2 ids:tc-1,tc-2,"}));
    EXPECT_EQ(provider.publications(), 1u);

    // Edits of the cloud wait for the next refresh; store_now takes them at once, unpublished.
    provider.remove_setting("a");
    EXPECT_EQ(cached_value(provider, "a"), status::ok);
    provider.store_now();
    EXPECT_EQ(cached_value(provider, "a"), status::not_found);
    EXPECT_EQ(provider.publications(), 1u);
}

// Each read's refresh within its own time-out; the figures are far apart, so
// that a loaded machine cannot turn one outcome into the other.
TEST(fake_settings_provider, a_refresh_slower_than_the_time_out_fails_at_the_time_out) {
    struct timing_case {
        const char* label;
        std::chrono::milliseconds refresh_takes;
        std::optional<std::uint32_t> timeout_ms;  // none: the configured one, 100 ms here
        std::int32_t expected;
        std::chrono::milliseconds at_least;
        std::chrono::milliseconds below;
    };
    const timing_case cases[] = {
        {"fits the time-out", 50ms, 5000u, status::ok, 50ms, 4000ms},
        {"longer than the time-out", 10000ms, 100u, status::refresh_failed, 100ms, 5000ms},
        {"longer than the configured time-out", 10000ms, std::nullopt, status::refresh_failed, 100ms, 5000ms},
        {"time-out 0, a refresh that takes no time", 0ms, 0u, status::ok, 0ms, 5000ms},
        {"time-out 0, a refresh that takes time", 10000ms, 0u, status::refresh_failed, 0ms, 5000ms},
    };
    for (const timing_case& row : cases) {
        SCOPED_TRACE(row.label);
        fake_settings_provider provider;
        make_refreshable(provider);
        provider.set_setting("a", "1");
        provider.set_request_timeout(100ms);
        provider.delay_next_refreshes(1, row.refresh_takes);
        string value;
        const auto start = steady_clock::now();
        const std::int32_t result = row.timeout_ms ? provider.get_value("a", value, *row.timeout_ms, 0)
                                                   : provider.get_value("a", value, 0);
        const auto took = steady_clock::now() - start;
        EXPECT_EQ(result, row.expected);
        EXPECT_GE(took, row.at_least);
        EXPECT_LT(took, row.below);
    }
}

// While a refresh is in flight, cached reads answer from the last commit at
// once, and a refreshing read's wait for it counts against its own time-out.
TEST(fake_settings_provider, a_refresh_in_flight_holds_up_only_refreshing_reads) {
    fake_settings_provider provider;
    make_refreshable(provider);
    provider.set_setting("a", "1");
    provider.store_now();
    provider.set_setting("a", "2");
    provider.delay_next_refreshes(1, 3000ms);
    std::thread background([&] { EXPECT_EQ(provider.refresh(), status::ok); });
    while (!provider.refresh_in_flight()) std::this_thread::sleep_for(1ms);
    const auto start = steady_clock::now();
    std::string text;
    EXPECT_EQ(cached_value(provider, "a", &text), status::ok);
    EXPECT_EQ(text, "1") << "the last commit, not the refresh in flight";
    string value;
    EXPECT_EQ(provider.get_value("a", value, 100, 0), status::refresh_failed);
    EXPECT_LT(steady_clock::now() - start, 2000ms);
    background.join();
    EXPECT_EQ(cached_value(provider, "a", &text), status::ok);
    EXPECT_EQ(text, "2");
}

// A refreshing read that waited for a refresh in flight takes its result when
// that one asked the same and succeeded; otherwise it asks again, here into a
// scripted failure.
TEST(fake_settings_provider, a_read_that_waited_takes_the_result_of_the_same_request) {
    struct waited_case {
        const char* label;
        bool change_a_field_meanwhile;
        std::int32_t expected;
    };
    const waited_case cases[] = {
        {"same request: its result", false, status::ok},
        {"a field changed meanwhile: a request of its own", true, status::refresh_failed},
    };
    for (const waited_case& row : cases) {
        SCOPED_TRACE(row.label);
        fake_settings_provider provider;
        make_refreshable(provider);
        provider.set_setting("a", "1");
        provider.delay_next_refreshes(1, 300ms);
        provider.fail_next_refreshes(1);
        std::thread background([&] { EXPECT_EQ(provider.refresh(), status::ok); });
        while (!provider.refresh_in_flight()) std::this_thread::sleep_for(1ms);
        if (row.change_a_field_meanwhile) provider.set_field("country", "fr");
        string value;
        EXPECT_EQ(provider.get_value("a", value, 5000, 0), row.expected);
        background.join();
    }
}

TEST(fake_settings_provider, publishes_on_the_refreshing_thread_or_on_its_own) {
    for (const publication_mode mode : {publication_mode::synchronous, publication_mode::own_thread}) {
        SCOPED_TRACE(mode == publication_mode::synchronous ? "synchronous" : "own thread");
        fake_settings_provider provider(mode);
        make_refreshable(provider);
        provider.set_setting("a", "1");
        std::vector<std::string> log;
        logging_listener listener(log, "l");
        provider.add_listener(&listener);
        string value;
        EXPECT_EQ(provider.get_value("a", value, 0), status::ok);
        EXPECT_EQ(provider.refresh(), status::ok);
        ASSERT_TRUE(provider.wait_for_publications());
        EXPECT_EQ(provider.publications(), 2u) << "one after every successful refresh";
        EXPECT_EQ(log, (std::vector<std::string>{"l a=1", "l ids:", "l a=1", "l ids:"}));
        EXPECT_EQ(listener.thread == std::this_thread::get_id(), mode == publication_mode::synchronous);
    }
}

// The rules a listener lives by: it may remove listeners (at once) and add
// them (from the next publication); its own refresh is not published again;
// after stop_request_thread nothing is published.
TEST(fake_settings_provider, listeners_change_the_registry_from_their_callbacks) {
    fake_settings_provider provider;
    make_refreshable(provider);
    provider.set_settings({{"a", "1"}, {"b", "2"}});
    std::vector<std::string> log;
    logging_listener remover(log, "r");
    logging_listener removed(log, "x");
    logging_listener added(log, "n");
    remover.inside = [&](logging_listener&) {
        provider.remove_listener(&remover);
        provider.remove_listener(&removed);
        provider.add_listener(&added);
        string value;
        EXPECT_EQ(provider.get_value("a", value, 0), status::ok);  // a refresh from inside
    };
    provider.add_listener(&remover);
    provider.add_listener(&removed);
    ASSERT_EQ(provider.refresh(), status::ok);
    EXPECT_EQ(log, std::vector<std::string>{"r a=1"});
    EXPECT_EQ(provider.publications(), 1u) << "the listener's refresh is not published again";

    log.clear();
    ASSERT_EQ(provider.refresh(), status::ok);
    EXPECT_EQ(log, (std::vector<std::string>{"n a=1", "n b=2", "n ids:"}));

    log.clear();
    provider.stop_request_thread();
    EXPECT_EQ(provider.refresh(), status::ok);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(provider.record().violations.empty());
}

TEST(fake_settings_provider, a_removal_from_another_thread_waits_for_the_publication) {
    fake_settings_provider provider(publication_mode::own_thread);
    make_refreshable(provider);
    provider.set_setting("a", "1");
    std::atomic<bool> inside{false};
    std::atomic<bool> returned{false};
    std::vector<std::string> log;
    logging_listener slow(log, "s");
    slow.inside = [&](logging_listener&) {
        inside = true;
        std::this_thread::sleep_for(300ms);
        returned = true;
    };
    provider.add_listener(&slow);
    ASSERT_EQ(provider.refresh(), status::ok);
    while (!inside) std::this_thread::sleep_for(1ms);
    provider.remove_listener(&slow);
    EXPECT_TRUE(returned) << "remove_listener came back while the listener was still running";
    ASSERT_TRUE(provider.wait_for_publications());
    EXPECT_EQ(log, std::vector<std::string>{"s a=1"}) << "removed: no more calls in that publication";
}

TEST(fake_settings_provider, what_the_library_forbids_is_listed) {
    fake_settings_provider provider;
    make_refreshable(provider);
    provider.set_settings({{"a", "1"}, {"b", "2"}});
    provider.store_now();
    // A visitor may read again, nothing more.
    struct calling_visitor final : settings_visitor {
        settings_provider* provider;
        void visit(const string&, const string&) override {
            string value;
            provider->get_value("a", value, 1);
            provider->set_field("from", "visitor");
        }
    } visitor;
    visitor.provider = &provider;
    EXPECT_EQ(provider.get_values(visitor, 1), status::ok);

    std::vector<std::string> log;
    logging_listener stopper(log, "s");
    stopper.inside = [&](logging_listener&) { provider.stop_request_thread(); };
    struct throwing_listener final : settings_listener {
        void on_setting(const char*, const char*) override { throw std::runtime_error("host bug"); }
        void on_testcase_ids(const string_list&) override {}
    } thrower;
    logging_listener after(log, "t");
    provider.add_listener(&stopper);
    provider.add_listener(&thrower);
    provider.add_listener(&after);
    ASSERT_EQ(provider.refresh(), status::ok);
    EXPECT_EQ(provider.record().violations,
              (std::vector<std::string>{
                  "set_field called from a settings_visitor", "set_field called from a settings_visitor",
                  "stop_request_thread called from a listener", "on_setting threw", "on_setting threw"}));
    EXPECT_EQ(log.size(), 6u) << "the others are still told, and the publication goes on to its end";
}

TEST(fake_settings_provider, records_what_the_host_set) {
    fake_settings_provider provider;
    settings_listener* const none = nullptr;
    provider.set_storage_path(L"C:\\data");
    provider.set_app_id("app");
    provider.set_app_version("2.5");
    provider.set_anon_id("anon");
    provider.set_field("country", "fr");
    provider.set_field("gone", "x");
    provider.remove_field("gone");
    provider.set_field("bad", "\xC3");
    provider.set_update_interval(60000);
    provider.enable_tolva_report("key-1", "events-1");
    provider.enable_tolva_report("key-2", "events-2");
    provider.disable_tolva_report();
    provider.add_listener(none);
    provider.start_request_thread();
    provider.stop_request_thread();
    const fake_record record = provider.record();
    EXPECT_EQ(record.storage_path, L"C:\\data");
    EXPECT_EQ(record.app_id, "app");
    EXPECT_EQ(record.app_version, "2.5");
    EXPECT_EQ(record.fields, (std::map<std::string, std::string>{{"anon_id", "anon"}, {"country", "fr"}}));
    EXPECT_EQ(record.update_interval_ms, 60000u);
    EXPECT_FALSE(record.reporting_enabled);
    EXPECT_EQ(record.report_api_key, "key-1") << "the library keeps its first event client";
    EXPECT_EQ(record.report_app_id, "events-1");
    EXPECT_TRUE(record.listeners.empty());
    EXPECT_EQ(record.request_thread_starts, 1);
    EXPECT_EQ(record.request_thread_stops, 1);
}

// Host threads reading and refreshing while the fake publishes on its own
// thread and a change_listener follows: every publication reaches it
// (ThreadSanitizer watches the rest).
TEST(fake_settings_provider, stays_whole_under_several_threads) {
    fake_settings_provider provider(publication_mode::own_thread);
    make_refreshable(provider);
    provider.set_settings({{"a", "1"}, {"b", "2"}});
    std::atomic<int> reports{0};
    change_listener changes([&](const settings_changes&) { ++reports; });
    changes.subscribe(provider);
    std::atomic<int> refreshed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                string value;
                if (provider.get_value("a", value, t % 2 == 0 ? 0 : 1) == status::ok && t % 2 == 0)
                    ++refreshed;
                provider.set_setting("b", std::to_string(i));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(provider.wait_for_publications());
    // A read that waited for another's refresh takes its result: one
    // publication per commit, not per read.
    EXPECT_GE(provider.publications(), 1u);
    EXPECT_LE(provider.publications(), static_cast<std::size_t>(refreshed));
    EXPECT_EQ(static_cast<std::size_t>(reports), provider.publications());
    EXPECT_EQ(changes.known().settings.size(), 2u);
}

}  // namespace
}  // namespace splitrun::testing
