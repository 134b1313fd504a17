#include "bench_provider.hpp"

#include <random>

#include "provider/fake_clients.hpp"

namespace splitrun::bench {

std::filesystem::path temp_folder(const char* name) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("splitrun-bench-" + std::to_string(std::random_device()()) + "-" + name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

provider_with_settings::provider_with_settings(const char* name, std::string answer)
    : folder(temp_folder(name)) {
    testing::fake_cloud().answer_with(std::move(answer));
    provider->set_storage_path(folder.wstring().c_str());
    provider->set_app_id("bench");
    provider->set_app_version("1.0");
    string value;
    provider->get_value("none", value, 0);
    provider->stop_request_thread();
}

provider_with_settings::~provider_with_settings() {
    provider.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace splitrun::bench
