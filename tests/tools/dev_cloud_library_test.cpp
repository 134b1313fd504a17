// The development qvnc.dll driven through its exports, as the provider drives
// it: cloud-up reporting, answers, and a safe end (callback removal waits for
// a running callback; uninit stops the watcher so that the library can go).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "cloud/cirrox_api.hpp"
#include "support/rpc_texts.hpp"

namespace {

namespace fs = std::filesystem;
namespace cirrox = splitrun::cirrox;

const fs::path demo_folder = SPLITRUN_DEMO_DIR;
constexpr std::int32_t status_up = 0;
constexpr std::int32_t status_down = 1;

// Waits, within a generous bound, until `done` holds.
template <typename Condition>
bool eventually(Condition done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct callback_record {
    std::atomic<int> calls{0};
    std::atomic<void*> context{nullptr};
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
    int linger_ms = 0;
};

void on_cloud_up(void* context) {
    auto* record = static_cast<callback_record*>(context);
    record->entered = true;
    record->context = context;
    std::this_thread::sleep_for(std::chrono::milliseconds(record->linger_ms));
    ++record->calls;
    record->left = true;
}

class dev_cloud_library : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ =
            fs::temp_directory_path() / (L"splitrun_dev_cloud_" + std::to_wstring(GetCurrentProcessId()) +
                                         L"_" + std::to_wstring(++count_));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::copy_file(demo_folder / L"qvnc.dll", folder_ / L"qvnc.dll");
    }

    void TearDown() override {
        unload();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    void write_answer_file(const std::string& text) {
        std::ofstream(folder_ / L"dev_cloud.json", std::ios::binary | std::ios::trunc) << text;
    }

    void load() {
        module_ = LoadLibraryW((folder_ / L"qvnc.dll").c_str());
        ASSERT_NE(module_, nullptr) << GetLastError();
        init = bind<cirrox::init_fn>("qvcirrox_init");
        uninit = bind<cirrox::uninit_fn>("qvcirrox_uninit");
        set_option = bind<cirrox::set_option_fn>("qvcirrox_set_option");
        get_option = bind<cirrox::get_option_fn>("qvcirrox_get_option");
        ask = bind<cirrox::ask_fn>("qvcirrox_ask");
        free_response = bind<cirrox::free_response_fn>("qvcirrox_free_response");
    }

    void unload() {
        if (module_ != nullptr) FreeLibrary(module_);
        module_ = nullptr;
    }

    std::int32_t cloud_status(cirrox::handle client) {
        std::int32_t status = -1;
        EXPECT_EQ(get_option(client, cirrox::option_cloud_status, &status), 0);
        return status;
    }

    // Status of one request, and its answer text when there is one.
    std::pair<std::int32_t, std::string> request(cirrox::handle client, std::int32_t timeout_ms) {
        const std::string body = splitrun::testing::settings_request(R"({"app_id":"a","app_version":"1"})");
        const cirrox::ask_request asked{"splitrun", timeout_ms, 1, body.data(),
                                        static_cast<std::uint32_t>(body.size())};
        cirrox::ask_response* response = nullptr;
        const std::int32_t status = ask(client, &asked, &response);
        std::string text;
        if (response != nullptr) {
            text = response->text != nullptr ? response->text : "";
            free_response(response);
        }
        return {status, text};
    }

    cirrox::init_fn init = nullptr;
    cirrox::uninit_fn uninit = nullptr;
    cirrox::set_option_fn set_option = nullptr;
    cirrox::get_option_fn get_option = nullptr;
    cirrox::ask_fn ask = nullptr;
    cirrox::free_response_fn free_response = nullptr;

private:
    template <typename Function>
    Function bind(const char* name) {
        const auto address = reinterpret_cast<void (*)()>(GetProcAddress(module_, name));
        EXPECT_NE(address, nullptr) << name;
        return reinterpret_cast<Function>(address);
    }

    static inline int count_ = 0;
    fs::path folder_;
    HMODULE module_ = nullptr;
};

TEST_F(dev_cloud_library, exports_every_function_the_binding_looks_up) {
    load();
    HMODULE module = GetModuleHandleW(L"qvnc.dll");
    ASSERT_NE(module, nullptr);
    for (const char* name : cirrox::export_names) EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
}

TEST_F(dev_cloud_library, reports_the_cloud_up_once_with_the_registered_context) {
    write_answer_file(R"({"cloud": {"up_after_ms": 100}, "settings": {"n": 1}})");
    load();
    cirrox::handle client = nullptr;
    ASSERT_EQ(init(&client), 0);
    callback_record record;
    ASSERT_EQ(set_option(client, cirrox::option_cloud_up_callback, &on_cloud_up, &record), 0);

    EXPECT_TRUE(eventually([&] { return record.calls == 1; }));
    EXPECT_EQ(record.context.load(), &record);
    EXPECT_EQ(cloud_status(client), status_up);
    const auto [status, text] = request(client, 5000);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(nlohmann::json::parse(text).at("result").at("settings").at("n"), 1);

    set_option(client, cirrox::option_remove_cloud_up_callback, &on_cloud_up);
    EXPECT_EQ(uninit(client), 0);
    EXPECT_EQ(record.calls, 1);
}

TEST_F(dev_cloud_library, stays_down_while_the_file_says_so_and_comes_up_when_it_changes) {
    write_answer_file(R"({"cloud": {"state": "down", "up_after_ms": 0}})");
    load();
    cirrox::handle client = nullptr;
    ASSERT_EQ(init(&client), 0);
    callback_record record;
    ASSERT_EQ(set_option(client, cirrox::option_cloud_up_callback, &on_cloud_up, &record), 0);
    EXPECT_EQ(request(client, 1000).first, 103);  // asked anyway: refused as down
    // Long enough for the watcher to have read the file at least once.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(cloud_status(client), status_down);
    EXPECT_EQ(record.calls, 0);

    write_answer_file(R"({"cloud": {"state": "up", "up_after_ms": 0}})");
    EXPECT_TRUE(eventually([&] { return record.calls == 1; }));
    EXPECT_EQ(cloud_status(client), status_up);

    set_option(client, cirrox::option_remove_cloud_up_callback, &on_cloud_up);
    EXPECT_EQ(uninit(client), 0);
}

// A file it can never answer from, one nested a hundred thousand levels deep among them, fails every
// request with 102 and its reason, rather than keeping the cloud down for each request to wait out.
TEST_F(dev_cloud_library, an_invalid_file_brings_the_cloud_up_and_fails_every_request) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const std::string& file :
         {std::string(R"({"cloud": {"stat": "up"}})"), R"({"settings": {"a": )" + deep + "}}"}) {
        SCOPED_TRACE(file.substr(0, 30));
        write_answer_file(file);
        load();
        cirrox::handle client = nullptr;
        ASSERT_EQ(init(&client), 0);
        callback_record record;
        ASSERT_EQ(set_option(client, cirrox::option_cloud_up_callback, &on_cloud_up, &record), 0);
        EXPECT_TRUE(eventually([&] { return record.calls == 1; }));
        EXPECT_EQ(cloud_status(client), status_up);
        const auto [status, text] = request(client, 60000);
        EXPECT_EQ(status, 102);
        EXPECT_EQ(text, "");
        set_option(client, cirrox::option_remove_cloud_up_callback, &on_cloud_up);
        EXPECT_EQ(uninit(client), 0);
        unload();
    }
}

TEST_F(dev_cloud_library, removing_the_callback_waits_for_a_call_in_progress) {
    // Long enough for the registration below to come first.
    write_answer_file(R"({"cloud": {"up_after_ms": 500}})");
    load();
    cirrox::handle client = nullptr;
    ASSERT_EQ(init(&client), 0);
    callback_record record;
    record.linger_ms = 300;
    ASSERT_EQ(set_option(client, cirrox::option_cloud_up_callback, &on_cloud_up, &record), 0);
    ASSERT_TRUE(eventually([&] { return record.entered.load(); }));

    set_option(client, cirrox::option_remove_cloud_up_callback, &on_cloud_up);
    EXPECT_TRUE(record.left);  // the provider may free the context as soon as option 10 returns
    EXPECT_EQ(uninit(client), 0);
}

TEST_F(dev_cloud_library, can_be_unloaded_while_its_watcher_waits) {
    write_answer_file(R"({"cloud": {"up_after_ms": 600000}})");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        load();
        cirrox::handle first = nullptr;
        cirrox::handle second = nullptr;
        ASSERT_EQ(init(&first), 0);
        ASSERT_EQ(init(&second), 0);
        EXPECT_NE(first, second);
        callback_record record;
        ASSERT_EQ(set_option(first, cirrox::option_cloud_up_callback, &on_cloud_up, &record), 0);
        EXPECT_EQ(cloud_status(first), status_down);
        set_option(first, cirrox::option_remove_cloud_up_callback, &on_cloud_up);
        EXPECT_EQ(uninit(first), 0);
        EXPECT_EQ(uninit(second), 0);
        EXPECT_EQ(record.calls, 0);
        unload();  // a watcher left running would crash the process here
    }
}

TEST_F(dev_cloud_library, refuses_what_it_did_not_hand_out) {
    load();
    cirrox::handle client = nullptr;
    ASSERT_EQ(init(&client), 0);
    int foreign = 0;
    std::int32_t status = 0;
    EXPECT_NE(get_option(&foreign, cirrox::option_cloud_status, &status), 0);
    EXPECT_NE(set_option(&foreign, cirrox::option_cloud_up_callback, &on_cloud_up, nullptr), 0);
    EXPECT_NE(uninit(&foreign), 0);
    EXPECT_NE(get_option(client, 12345, &status), 0);
    cirrox::ask_response not_ours{nullptr, "text"};
    free_response(&not_ours);  // ignored
    free_response(nullptr);
    EXPECT_EQ(request(client, 1000).first, 101);  // no answer file: a failing status
    EXPECT_EQ(uninit(client), 0);
    EXPECT_NE(uninit(client), 0);  // a second uninit of the same handle
}

}  // namespace
