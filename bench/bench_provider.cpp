#include "bench_provider.hpp"

#include <random>
#include <stdexcept>
#include <utility>

namespace splitrun::bench {

std::filesystem::path temp_folder(const char* name) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("splitrun-bench-" + std::to_string(std::random_device()()) + "-" + name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

void bring_up(settings_provider& provider, const std::filesystem::path& folder) {
    provider.set_storage_path(folder.wstring().c_str());
    if (provider.set_app_id("bench") != status::ok || provider.set_app_version("1.0") != status::ok)
        throw std::runtime_error("the provider refused the application id or version");
}

provider_with_settings::provider_with_settings(const char* name, std::vector<std::string> answers,
                                               request_thread thread)
    : folder(temp_folder(name)), envelopes(std::move(answers)), provider(make_provider()) {
    stand_in::hand_out(envelopes);
    bring_up(*provider, folder);
    string value;
    if (provider->get_value("none", value, 0) == status::refresh_failed)
        throw std::runtime_error("the provider's first update failed");
    if (thread == request_thread::stopped) provider->stop_request_thread();
}

provider_with_settings::~provider_with_settings() {
    provider.reset();
    // No provider asks any more: the texts may go.
    stand_in::reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace splitrun::bench
