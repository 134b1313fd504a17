#pragma once
// A provider built in a fresh temporary folder, with the in-process libraries
// of the two clients reset and the log recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "provider/fake_clients.hpp"
#include "provider/settings_provider_impl.hpp"
#include "support/log_capture.hpp"

namespace splitrun::testing {

inline std::filesystem::path make_temp_folder() {
    std::random_device random;
    const auto folder = std::filesystem::temp_directory_path() /
                        ("splitrun-provider-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Records what the request thread publishes.
class recording_listener final : public settings_listener {
public:
    void on_setting(const char* name, const char* value) override {
        std::lock_guard lock(mutex_);
        settings_.emplace_back(std::string(name) + "=" + value);
    }
    void on_testcase_ids(const string_list& ids) override {
        std::vector<std::string> copy;
        auto* each = ids.GetConstEnum();
        for (; each->IsValid(); each->Next()) copy.emplace_back(each->Current()->GetText());
        each->Release();
        std::lock_guard lock(mutex_);
        id_lists_.push_back(std::move(copy));
        changed_.notify_all();
    }
    bool wait_for_publications(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return id_lists_.size() >= count; });
    }
    std::vector<std::string> settings() {
        std::lock_guard lock(mutex_);
        return settings_;
    }
    std::vector<std::vector<std::string>> id_lists() {
        std::lock_guard lock(mutex_);
        return id_lists_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> settings_;
    std::vector<std::vector<std::string>> id_lists_;
};

class provider_test : public ::testing::Test {
protected:
    provider_test() { fake_cloud().reset(); }
    ~provider_test() override {
        provider.reset();
        // Every response, event and text the clients were handed went back.
        EXPECT_EQ(fake_cloud().outstanding_objects(), 0u);
        // The next test's provider is made before its constructor runs: it
        // must not meet this test's script.
        fake_cloud().reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path storage_file() const { return folder / "splitrun_storage.json"; }
    std::filesystem::path config_file() const { return folder / "splitrun_config.json"; }

    // Storage path, application id and version: what every refresh needs.
    void identify(settings_provider_impl& p, const char* version = "1.0") {
        p.set_storage_path(folder.wstring().c_str());
        ASSERT_EQ(p.set_app_id("app-1"), status::ok);
        ASSERT_EQ(p.set_app_version(version), status::ok);
    }

    std::optional<std::string> value_of(const char* name, std::int32_t cached_only = 1) {
        string value;
        if (provider->get_value(name, value, cached_only) != status::ok) return std::nullopt;
        return std::string(value.GetText());
    }

    std::vector<std::string> ids_of(settings_provider_impl& p) {
        qv::List<string> list;
        EXPECT_EQ(p.get_testcase_ids(list), status::ok);
        std::vector<std::string> ids;
        auto* each = list.GetConstEnum();
        for (; each->IsValid(); each->Next()) ids.emplace_back(each->Current()->GetText());
        each->Release();
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    std::filesystem::path folder = make_temp_folder();
    scoped_log_capture log;
    std::unique_ptr<settings_provider_impl> provider = std::make_unique<settings_provider_impl>();
};

}  // namespace splitrun::testing
