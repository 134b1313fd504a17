#pragma once
// A piece of a host application: the display settings it takes from
// splitrun, with its own defaults, kept up to date by a change listener. It
// knows only the settings_provider interface, so its unit tests hand it the
// SDK's test double instead of splitrun.dll.
#include <cstdint>
#include <mutex>
#include <splitrun/settings_changes.hpp>
#include <splitrun/typed_reads.hpp>
#include <string>

namespace example {

class display_settings {
public:
    // Brings the provider up for this host and takes the first values: from
    // the cloud if it answers, else what is stored, else the defaults.
    explicit display_settings(splitrun::settings_provider& provider);

    bool dark_mode() const;
    std::int64_t max_items() const;
    std::string greeting() const;
    // Where dark_mode came from at the start, for the host's diagnostics.
    splitrun::value_source first_dark_mode_source() const { return first_source_; }
    int updates_applied() const;

private:
    void apply(const splitrun::settings_changes& changes);

    mutable std::mutex mutex_;  // the listener writes on the request thread
    bool dark_mode_;
    std::int64_t max_items_;
    std::string greeting_;
    int updates_ = 0;
    splitrun::value_source first_source_ = splitrun::value_source::default_missing;
    // Last: it unsubscribes before the members above go.
    splitrun::change_listener changes_;
};

}  // namespace example
