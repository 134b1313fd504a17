// Unit tests of a host component against the SDK's test double: no
// splitrun.dll, no cloud library, no Wine. The double answers as the library
// does, so these tests also show how the component copes with a cloud that is
// down, slow, or changes its mind.
#include "display_settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <splitrun/testing/fake_settings_provider.hpp>

namespace {

using splitrun::testing::fake_settings_provider;
using splitrun::testing::publication_mode;
using namespace std::chrono_literals;

// What the last run left in the storage file.
void store_last_run(fake_settings_provider& provider) {
    provider.set_settings({{"dark_mode", "false"}, {"max_items", "25"}});
    provider.store_now();
}

TEST(display_settings, starts_from_the_cloud) {
    fake_settings_provider provider;
    store_last_run(provider);
    provider.set_setting("dark_mode", "true");
    provider.set_setting("greeting", "\"Welcome\"");

    const example::display_settings settings(provider);

    EXPECT_TRUE(settings.dark_mode());
    EXPECT_EQ(settings.first_dark_mode_source(), splitrun::value_source::cloud);
    EXPECT_EQ(settings.greeting(), "Welcome");
    const splitrun::testing::fake_record record = provider.record();
    EXPECT_EQ(record.app_id, "example-host");
    EXPECT_EQ(record.app_version, "3.1.0");
    EXPECT_EQ(record.update_interval_ms, 15u * 60 * 1000);
    EXPECT_EQ(record.request_thread_starts, 1);
    EXPECT_TRUE(record.violations.empty());
}

// The cloud is down at the start: the stored values serve, the defaults fill
// in what was never stored, and the request thread is started for retries.
TEST(display_settings, a_failed_first_refresh_keeps_the_stored_values) {
    fake_settings_provider provider;
    store_last_run(provider);
    provider.fail_next_refreshes(1);

    const example::display_settings settings(provider);

    EXPECT_FALSE(settings.dark_mode());
    EXPECT_EQ(settings.first_dark_mode_source(), splitrun::value_source::stored_after_failed_refresh);
    EXPECT_EQ(settings.max_items(), 25);
    EXPECT_EQ(settings.greeting(), "Hello");
    EXPECT_EQ(provider.record().request_thread_starts, 1);
}

// A cloud slower than the component's first-read time-out counts as down.
TEST(display_settings, a_slow_cloud_does_not_hold_the_start_up) {
    fake_settings_provider provider;
    store_last_run(provider);
    provider.set_setting("dark_mode", "true");
    provider.delay_next_refreshes(1, 10s);

    const auto start = std::chrono::steady_clock::now();
    const example::display_settings settings(provider);

    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_FALSE(settings.dark_mode());
    EXPECT_EQ(settings.first_dark_mode_source(), splitrun::value_source::stored_after_failed_refresh);
}

// Later updates arrive through the listener, on the library's thread.
TEST(display_settings, follows_the_updates_the_listener_hears) {
    fake_settings_provider provider(publication_mode::own_thread);
    store_last_run(provider);
    provider.fail_next_refreshes(1);
    const example::display_settings settings(provider);
    ASSERT_EQ(settings.max_items(), 25);

    provider.set_setting("max_items", "40");
    provider.set_setting("dark_mode", "\"not a bool\"");
    ASSERT_EQ(provider.refresh(), splitrun::status::ok);  // what the request thread would do
    ASSERT_TRUE(provider.wait_for_publications());
    EXPECT_EQ(settings.max_items(), 40);
    EXPECT_FALSE(settings.dark_mode()) << "a value of another type keeps the current one";

    provider.remove_setting("max_items");
    ASSERT_EQ(provider.refresh(), splitrun::status::ok);
    ASSERT_TRUE(provider.wait_for_publications());
    EXPECT_EQ(settings.max_items(), 10) << "a removed setting goes back to the default";
    EXPECT_EQ(settings.updates_applied(), 2);
}

// The component unsubscribes when it goes, so the provider can outlive it.
TEST(display_settings, leaves_no_listener_behind) {
    fake_settings_provider provider;
    {
        const example::display_settings settings(provider);
        EXPECT_EQ(provider.record().listeners.size(), 1u);
    }
    EXPECT_TRUE(provider.record().listeners.empty());
    EXPECT_EQ(provider.refresh(), splitrun::status::ok);
}

}  // namespace
