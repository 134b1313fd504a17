#pragma once
// A provider that holds an answer, taken in through the stand-in cloud
// library, in a folder of its own that goes with it.
#include <filesystem>
#include <string>
#include <vector>

#include "bench_host.hpp"

namespace splitrun::bench {

// A new empty folder under the system's temporary folder.
std::filesystem::path temp_folder(const char* name);

// Points a provider at `folder` and gives it the application id and version
// that a request needs.
void bring_up(settings_provider& provider, const std::filesystem::path& folder);

struct provider_with_settings {
    enum class request_thread { stopped, idle };

    std::filesystem::path folder;
    // What the stand-in hands out, in turn, for as long as the provider lives.
    std::vector<std::string> envelopes;
    provider_handle provider;

    // Takes the first envelope in with one update through the cloud client.
    // The request thread that the update starts is then stopped, so that
    // nothing runs in the background while the benchmark measures, or left
    // idle (no update interval) for a benchmark that schedules updates.
    provider_with_settings(const char* name, std::vector<std::string> answers,
                           request_thread thread = request_thread::stopped);
    ~provider_with_settings();
    provider_with_settings(const provider_with_settings&) = delete;
    provider_with_settings& operator=(const provider_with_settings&) = delete;
};

}  // namespace splitrun::bench
