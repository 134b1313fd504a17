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
    ~host_fixture() override { remove_tree(folder); }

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
    // Named by process and time: process ids come round again, and a folder
    // an earlier run could not remove must not be this run's.
    static std::wstring make_folder() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const std::wstring path = std::wstring(temp) + L"splitrun-host-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(GetTickCount64());
        remove_tree(path);
        std::filesystem::create_directories(path);
        return path;
    }

    // Removes a folder and all it holds, however deep: through the long-path
    // form, which the C runtime's folder listing does not take past MAX_PATH.
    static void remove_tree(const std::wstring& path) {
        const std::wstring long_form = path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\" + path;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((long_form + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring child = long_form + L"\\" + name;
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                    (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
                    remove_tree(child);
                else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                    RemoveDirectoryW(child.c_str());
                else
                    DeleteFileW(child.c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(long_form.c_str());
    }
};

}  // namespace splitrun::testing
