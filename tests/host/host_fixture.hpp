#pragma once
// What host-level tests share: a storage folder of their own, and providers
// made and destroyed through the library's exports.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/host_library.hpp"

namespace splitrun::testing {

class host_fixture : public ::testing::Test {
protected:
    explicit host_fixture(const std::wstring& library_path = executable_folder() + L"splitrun.dll")
        : library(library_path), folder(make_folder()) {}
    ~host_fixture() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    settings_provider* create() {
        void* object = nullptr;
        EXPECT_EQ(library.create(provider_object_name, &settings_provider_id, &object), status::ok);
        return static_cast<settings_provider*>(object);
    }
    void destroy(settings_provider* provider) { library.destroy(provider_object_name, provider); }

    std::filesystem::path storage_file() const {
        return std::filesystem::path(folder) / "splitrun_storage.json";
    }
    std::string storage_text() const {
        std::ifstream in(storage_file(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    host_library library;
    std::wstring folder;

private:
    static std::wstring make_folder() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const std::wstring path =
            std::wstring(temp) + L"splitrun-host-" + std::to_wstring(GetCurrentProcessId());
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        return path;
    }
};

}  // namespace splitrun::testing
