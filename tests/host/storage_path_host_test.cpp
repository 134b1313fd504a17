// Storage folders as a host names them, through the DLL: far past MAX_PATH,
// relative to a current folder that moves, and empty. This program runs from
// a folder of its own with a trace file that asks for a plain log file.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/host_fixture.hpp"
#include "host/own_log.hpp"

namespace {

namespace fs = std::filesystem;
namespace status = splitrun::status;

constexpr char stored[] =
    R"({"cache":{"ids":["tc-1"],"last_update":1700000000,"settings":{"color":"red"}},"fields":[],"version":1})";

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets the current folder for one scope.
class current_folder_scope {
public:
    explicit current_folder_scope(const std::wstring& folder) {
        GetCurrentDirectoryW(MAX_PATH, before_);
        EXPECT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    }
    ~current_folder_scope() { SetCurrentDirectoryW(before_); }
    current_folder_scope(const current_folder_scope&) = delete;
    current_folder_scope& operator=(const current_folder_scope&) = delete;

private:
    wchar_t before_[MAX_PATH] = {};
};

class storage_path_host : public splitrun::testing::host_fixture {
protected:
    storage_path_host() : host_fixture(std::wstring(SPLITRUN_TEST_BIN_DIR) + L"splitrun.dll") {}

    std::string color_of(splitrun::settings_provider* provider) {
        splitrun::string value;
        return provider->get_value("color", value, 1) == status::ok ? value.GetText() : "";
    }
};

// The storage file is the folder and 22 characters, a temporary the folder and
// 43: on Windows a plain name fails past 260 (Wine accepts any length, so the
// form of the names is shown by the unit test of the path building).
TEST_F(storage_path_host, a_folder_of_300_characters_is_read_saved_and_read_again) {
    fs::path deep = folder;
    while (deep.wstring().size() < 300) deep /= std::wstring(40, L'd');
    fs::create_directories(deep);
    std::ofstream(deep / "splitrun_storage.json", std::ios::binary) << stored;

    auto* provider = create();
    provider->set_storage_path(deep.c_str());
    EXPECT_EQ(color_of(provider), "\"red\"");
    EXPECT_EQ(provider->set_app_version("2.0"), status::ok);
    destroy(provider);
    const std::string saved = text_of(deep / "splitrun_storage.json");
    EXPECT_NE(saved.find(R"("app_version":"2.0")"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"("settings":{"color":"red"})"), std::string::npos) << saved;

    provider = create();
    provider->set_storage_path(deep.c_str());
    EXPECT_EQ(color_of(provider), "\"red\"");
    destroy(provider);
}

TEST_F(storage_path_host, a_relative_folder_is_fixed_when_it_is_set) {
    const fs::path first = fs::path(folder) / "first";
    const fs::path second = fs::path(folder) / "second";
    for (const auto& where : {first / "store", second / "store"}) fs::create_directories(where);
    std::ofstream(first / "store" / "splitrun_storage.json", std::ios::binary) << stored;

    auto* provider = create();
    {
        const current_folder_scope in_first(first.wstring());
        provider->set_storage_path(L"store");
    }
    const current_folder_scope in_second(second.wstring());
    EXPECT_EQ(color_of(provider), "\"red\"");
    EXPECT_EQ(provider->set_app_version("2.0"), status::ok);
    provider->set_storage_path(L"store");  // now names another folder: read afresh
    EXPECT_EQ(provider->set_app_version("3.0"), status::ok);
    destroy(provider);

    EXPECT_NE(text_of(first / "store" / "splitrun_storage.json").find(R"("app_version":"2.0")"),
              std::string::npos);
    EXPECT_NE(text_of(second / "store" / "splitrun_storage.json").find(R"("app_version":"3.0")"),
              std::string::npos);
}

TEST_F(storage_path_host, an_empty_folder_is_refused_and_the_folder_set_before_stays) {
    std::ofstream(storage_file(), std::ios::binary) << stored;
    auto* provider = create();
    provider->set_storage_path(folder.c_str());
    fs::create_directory(fs::path(folder) / "current");
    const current_folder_scope in_current((fs::path(folder) / "current").wstring());
    provider->set_storage_path(L"");
    EXPECT_EQ(provider->set_app_version("2.0"), status::ok);
    destroy(provider);

    EXPECT_FALSE(fs::exists(fs::path(folder) / "current" / "splitrun_storage.json"));
    EXPECT_NE(storage_text().find(R"("app_version":"2.0")"), std::string::npos);
    EXPECT_NE(splitrun::testing::read_own_log().find(
                  "[SPLITRUN] :: settings_provider_impl::set_storage_path() - Empty storage path refused"),
              std::string::npos);
}

}  // namespace
