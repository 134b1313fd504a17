#pragma once
// A provider that holds an answer, with the stand-in clients of the provider
// tests, in a folder of its own that goes with it.
#include <filesystem>
#include <memory>
#include <string>

#include "provider/settings_provider_impl.hpp"

namespace splitrun::bench {

// A new empty folder under the system's temporary folder.
std::filesystem::path temp_folder(const char* name);

struct provider_with_settings {
    std::filesystem::path folder;
    std::unique_ptr<settings_provider_impl> provider = std::make_unique<settings_provider_impl>();

    // Takes the answer in with one update and stops the request thread, so
    // that nothing runs in the background while the benchmark measures.
    provider_with_settings(const char* name, std::string answer);
    ~provider_with_settings();
    provider_with_settings(const provider_with_settings&) = delete;
    provider_with_settings& operator=(const provider_with_settings&) = delete;
};

}  // namespace splitrun::bench
