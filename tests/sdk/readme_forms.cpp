// The host guide's bring-up, as a host writes it, compiled with -Wall -Wextra
// -Werror (CMakeLists.txt) whatever the build's own warning settings, and run
// against the test double: a documented form that warns fails a strict
// host's build, and one that does not work misleads it.
#include <gtest/gtest.h>

#include <functional>
#include <splitrun/settings_changes.hpp>
#include <splitrun/testing/fake_settings_provider.hpp>
#include <splitrun/typed_reads.hpp>
#include <string>
#include <utility>
#include <vector>

namespace splitrun::testing {
namespace {

using applier = std::function<void(const std::string& name, const std::string& value_text)>;

struct brought_up {
    read_result<bool> dark;
    read_result<std::int64_t> items;
};

// The host guide's "Bringing a provider up", from set_storage_path on (creating
// the provider needs splitrun.dll).
brought_up bring_up(settings_provider& provider, change_listener& changes) {
    provider.set_storage_path(L"C:\\Users\\me\\AppData\\Local\\MyApp\\splitrun");
    provider.set_app_id("my-app");
    provider.set_app_version("2.5.0");
    provider.set_anon_id("anonymous-id");
    provider.set_update_interval(15 * 60 * 1000);
    changes.seed(provider);
    changes.subscribe(provider);
    auto dark = splitrun::read_bool(provider, "dark_mode", false, {true});
    auto items = splitrun::read_int64(provider, "max_items", 10);
    provider.start_request_thread();
    return {dark, items};
}

TEST(readme_forms, the_bring_up_works_as_written) {
    fake_settings_provider provider;
    provider.set_settings({{"dark_mode", "false"}, {"max_items", "25"}});
    provider.store_now();  // what the storage file held
    provider.set_setting("dark_mode", "true");

    std::vector<std::pair<std::string, std::string>> applied;
    const applier apply = [&](const std::string& name, const std::string& value) {
        applied.emplace_back(name, value);
    };
    splitrun::change_listener changes([&](const splitrun::settings_changes& report) {
        for (const auto& setting : report.changed) apply(setting.name, setting.after);
    });
    const brought_up values = bring_up(provider, changes);

    EXPECT_EQ(values.dark.value, true);
    EXPECT_EQ(values.dark.source, value_source::cloud);
    EXPECT_EQ(values.items.value, 25);
    EXPECT_EQ(values.items.source, value_source::stored);
    // The read that refreshed published what changed against the seed.
    EXPECT_EQ(applied, (std::vector<std::pair<std::string, std::string>>{{"dark_mode", "true"}}));
    const fake_record record = provider.record();
    EXPECT_EQ(record.app_id, "my-app");
    EXPECT_EQ(record.app_version, "2.5.0");
    EXPECT_EQ(record.fields.at("anon_id"), "anonymous-id");
    EXPECT_EQ(record.update_interval_ms, 15u * 60 * 1000);
    EXPECT_EQ(record.listeners, std::vector<settings_listener*>{&changes});
    EXPECT_EQ(record.request_thread_starts, 1);
    EXPECT_TRUE(record.violations.empty());
}

}  // namespace
}  // namespace splitrun::testing
