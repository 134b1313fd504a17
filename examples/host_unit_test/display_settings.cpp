#include "display_settings.hpp"

namespace example {

namespace {
constexpr std::uint32_t first_read_timeout_ms = 2000;  // the window may not wait longer at start
// What the host shows without settings.
constexpr bool default_dark_mode = false;
constexpr std::int64_t default_max_items = 10;
constexpr const char* default_greeting = "Hello";
}  // namespace

display_settings::display_settings(splitrun::settings_provider& provider)
    : dark_mode_(default_dark_mode),
      max_items_(default_max_items),
      greeting_(default_greeting),
      changes_([this](const splitrun::settings_changes& report) { apply(report); }) {
    provider.set_app_id("example-host");
    provider.set_app_version("3.1.0");
    provider.set_update_interval(15 * 60 * 1000);
    changes_.seed(provider);
    changes_.subscribe(provider);

    const auto dark = splitrun::read_bool(provider, "dark_mode", dark_mode_, {true, first_read_timeout_ms});
    const auto items = splitrun::read_int64(provider, "max_items", max_items_);
    const auto greeting = splitrun::read_string(provider, "greeting", greeting_);
    {
        const std::lock_guard lock(mutex_);
        dark_mode_ = dark.value;
        max_items_ = items.value;
        greeting_ = greeting.value;
        first_source_ = dark.source;
    }
    // A failed first refresh starts nothing: without this no update would come.
    provider.start_request_thread();
}

bool display_settings::dark_mode() const {
    const std::lock_guard lock(mutex_);
    return dark_mode_;
}

std::int64_t display_settings::max_items() const {
    const std::lock_guard lock(mutex_);
    return max_items_;
}

std::string display_settings::greeting() const {
    const std::lock_guard lock(mutex_);
    return greeting_;
}

int display_settings::updates_applied() const {
    const std::lock_guard lock(mutex_);
    return updates_;
}

// Runs on the provider's request thread. Values that do not parse keep the
// current ones; a removed setting goes back to the default.
void display_settings::apply(const splitrun::settings_changes& changes) {
    const std::lock_guard lock(mutex_);
    const auto take = [&](const std::string& name, const std::string& text) {
        if (name == "dark_mode") dark_mode_ = splitrun::parse_bool(text).value_or(dark_mode_);
        if (name == "max_items") max_items_ = splitrun::parse_int64(text).value_or(max_items_);
        if (name == "greeting") greeting_ = splitrun::parse_string(text).value_or(greeting_);
    };
    for (const auto& setting : changes.added) take(setting.name, setting.value);
    for (const auto& setting : changes.changed) take(setting.name, setting.after);
    for (const auto& setting : changes.removed) {
        if (setting.name == "dark_mode") dark_mode_ = default_dark_mode;
        if (setting.name == "max_items") max_items_ = default_max_items;
        if (setting.name == "greeting") greeting_ = default_greeting;
    }
    ++updates_;
}

}  // namespace example
