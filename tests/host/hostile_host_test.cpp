// A host, a file system and a cloud that do what they may but should not,
// through the DLL: a listener that reads with a refresh, destruction during a
// notification, files of any size, answers built to exhaust memory, and the
// deepest answer that can be kept. This program runs from a folder of its own
// with a trace file that asks for a plain log file.
#include <gtest/gtest.h>
#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "fakes/qvnc/fake_qvnc_driver.hpp"
#include "host/host_fixture.hpp"
#include "host/own_log.hpp"
#include "support/tiny_documents.hpp"

namespace {

namespace status = splitrun::status;
using namespace std::chrono_literals;
using splitrun::testing::read_own_log;

const std::wstring bin = SPLITRUN_TEST_BIN_DIR;

bool logged(const std::string& text) {
    return read_own_log().find(text) != std::string::npos;
}

std::size_t peak_working_set() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)
               ? counters.PeakWorkingSetSize
               : 0;
}

class hostile_host : public splitrun::testing::host_fixture {
protected:
    hostile_host() : host_fixture(bin + L"splitrun.dll") {}

    splitrun::settings_provider* identified() {
        auto* provider = create();
        provider->set_storage_path(folder.c_str());
        provider->set_app_id("host-app");
        provider->set_app_version("1.0");
        return provider;
    }
    void answer(const std::string& result) { answer_text("{\"result\":" + result + "}"); }
    void answer_text(const std::string& text) { qvnc.set_answer(text.c_str(), fake_qvnc_text_response); }

    splitrun::testing::fake_qvnc_driver qvnc{bin};
};

// Reads with a refresh from inside every notification.
class refreshing_listener final : public splitrun::settings_listener {
public:
    explicit refreshing_listener(splitrun::settings_provider* p) : provider(p) {}
    void on_setting(const char*, const char*) override {}
    void on_testcase_ids(const splitrun::string_list&) override {
        splitrun::string value;
        last_status = provider->get_value("n", value, 0);
        ++publications;
    }
    splitrun::settings_provider* provider;
    std::atomic<std::int32_t> last_status{-1};
    std::atomic<int> publications{0};
};

TEST_F(hostile_host, a_listener_that_refreshes_costs_one_more_request_and_nothing_more) {
    answer(R"({"settings":{"n":1},"ids":["t"]})");
    auto* provider = identified();
    refreshing_listener listener(provider);
    provider->add_listener(&listener);
    splitrun::string value;
    ASSERT_EQ(provider->get_value("n", value, 0), status::ok);
    for (int i = 0; i < 200 && listener.publications == 0; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(500ms);  // room for any further round to show
    EXPECT_EQ(listener.publications, 1);
    EXPECT_EQ(qvnc.record().ask_calls, 2);
    EXPECT_EQ(listener.last_status, status::ok);
    provider->remove_listener(&listener);
    destroy(provider);
}

// Refreshes, then reads what is stored, while the host destroys the provider.
class late_reading_listener final : public splitrun::settings_listener {
public:
    explicit late_reading_listener(splitrun::settings_provider* p) : provider(p) {}
    void on_setting(const char*, const char*) override {}
    void on_testcase_ids(const splitrun::string_list&) override {
        if (calls++ != 0) return;
        entered = true;
        while (!destroying) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(100ms);  // the stop is under way by now
        splitrun::string value;
        refreshed = provider->get_value("n", value, 0);
        cached = provider->get_value("n", value, 1);
    }
    splitrun::settings_provider* provider;
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> destroying{false};
    std::atomic<std::int32_t> refreshed{-1};
    std::atomic<std::int32_t> cached{-1};
};

TEST_F(hostile_host, destruction_during_a_refreshing_notification_ends_cleanly) {
    answer(R"({"settings":{"n":1},"ids":["t"]})");
    auto* provider = identified();
    late_reading_listener listener(provider);
    provider->add_listener(&listener);
    splitrun::string value;
    ASSERT_EQ(provider->get_value("n", value, 0), status::ok);
    for (int i = 0; i < 500 && !listener.entered; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(listener.entered);
    listener.destroying = true;
    destroy(provider);
    EXPECT_EQ(listener.refreshed, status::ok);
    EXPECT_EQ(listener.cached, status::ok);
    EXPECT_EQ(qvnc.record().uninit_calls, 1);
    EXPECT_TRUE(logged("Object destroyed"));
}

// A file of the given size that costs no disk.
void make_sparse(const std::filesystem::path& path, std::int64_t size) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD ignored = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);  // where supported
    LARGE_INTEGER end{};
    end.QuadPart = size;
    EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    CloseHandle(file);
}

TEST_F(hostile_host, oversized_files_are_refused_unread_and_the_storage_file_is_replaced) {
    make_sparse(storage_file(), 2LL << 30);
    make_sparse(std::filesystem::path(folder) / "splitrun_config.json", 3LL << 30);
    const std::size_t peak_before = peak_working_set();
    auto* provider = create();
    provider->set_storage_path(folder.c_str());
    EXPECT_LT(peak_working_set() - peak_before, 64u << 20);
    // Each line names the file, then its size against the limit.
    EXPECT_TRUE(
        logged("[SPLITRUN] :: settings_provider_impl::load_module_data_from_file() - Cache file not read: "));
    EXPECT_TRUE(
        logged("splitrun_storage.json: 2147483648 bytes, more than the limit of 67108864; the next save "
               "replaces it"));
    EXPECT_TRUE(
        logged("[SPLITRUN] :: settings_provider_impl::load_config_from_file() - Config file not read: "));
    EXPECT_TRUE(logged("splitrun_config.json: 3221225472 bytes, more than the limit of 1048576"));
    splitrun::string value;
    EXPECT_EQ(provider->get_value("n", value, 1), status::not_found);
    EXPECT_EQ(provider->set_app_version("1.0"), status::ok);
    EXPECT_EQ(storage_text(), R"({"app_version":"1.0","fields":[],"version":1})");
    destroy(provider);
}

TEST_F(hostile_host, answers_built_to_exhaust_memory_are_refused_cheaply) {
    struct answer_case {
        const char* what;
        std::string text;
        const char* reason;
    };
    const answer_case cases[] = {
        {"ten megabytes of brackets", std::string(10 << 20, '['), "Response nested deeper than 256 levels"},
        {"an answer beyond the size limit",
         R"({"result":{"ids":[],"settings":{"big":")" + std::string(33 << 20, 'x') + R"("}}})",
         "Response larger than 33554432 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qvnc.set_answer(c.text.c_str(), fake_qvnc_text_response);
        auto* provider = identified();
        const std::size_t peak_before = peak_working_set();
        splitrun::string value;
        EXPECT_EQ(provider->get_value("big", value, 0), status::refresh_failed);
        // The stand-in hands out a copy of the answer; the provider adds little to it.
        EXPECT_LT(peak_working_set() - peak_before, c.text.size() + (16u << 20));
        EXPECT_TRUE(logged(std::string("[SPLITRUN] :: cirrox_service::process_response() - ") + c.reason));
        EXPECT_EQ(qvnc.record().outstanding_responses, 0);
        destroy(provider);
    }
}

using splitrun::testing::tiny_document;

struct tiny_case {
    tiny_document document;
    const char* refusal;
};

void PrintTo(const tiny_case& c, std::ostream* out) {
    *out << c.document.name;
}

class tiny_members : public hostile_host, public ::testing::WithParamInterface<tiny_case> {};

// Each document in a process of its own: its peak is not hidden by another's.
TEST_P(tiny_members, are_refused_whole_at_the_count_with_their_line_and_little_memory) {
    const tiny_document& d = GetParam().document;
    std::string text;
    if (d.storage) {
        std::ofstream file(storage_file(), std::ios::binary);
        d.write([&file](std::string_view piece) {
            file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        });
    } else {
        text = d.text();
        answer_text(text);
    }
    auto* provider = d.storage ? create() : identified();
    splitrun::string value;
    const std::size_t peak_before = peak_working_set();
    if (d.storage) {
        provider->set_storage_path(folder.c_str());
    } else {
        EXPECT_EQ(provider->get_value("0", value, 0), status::refresh_failed);
    }
    // A storage file is read whole, once; the stand-in hands out a copy of
    // the answer. The reading stops at the count and adds little to either.
    const std::size_t grown = peak_working_set() - peak_before;
    std::printf("%s: %zu bytes, peak grown by %zu bytes\n", d.name, d.size(), grown);
    EXPECT_LT(grown, d.size() + (8u << 20));
    EXPECT_TRUE(logged(GetParam().refusal));
    if (d.storage) {
        EXPECT_EQ(provider->get_value("0", value, 1), status::not_found);
        EXPECT_EQ(provider->set_app_version("1.0"), status::ok);  // nothing of the file applied
        EXPECT_EQ(storage_text(), R"({"app_version":"1.0","fields":[],"version":1})");
    }
    destroy(provider);
}

namespace documents = splitrun::testing;

INSTANTIATE_TEST_SUITE_P(
    counts, tiny_members,
    ::testing::Values(
        tiny_case{{"answer_settings_32MB", false, documents::answer_settings_head, 16'000'000, false,
                   documents::answer_tail},
                  "[SPLITRUN] :: cirrox_service::process_response() - Response holds more than 1000000 "
                  "settings"},
        tiny_case{
            {"answer_ids_30MB", false, documents::answer_ids_head, 3'000'000, true, documents::answer_tail},
            "[SPLITRUN] :: cirrox_service::process_response() - Response holds more than 100000 "
            "test-case ids"},
        tiny_case{{"answer_values_8MB", false, documents::answer_values_head, 4'000'000, false,
                   documents::answer_values_tail},
                  "[SPLITRUN] :: cirrox_service::process_response() - Response holds more than 4000000 JSON "
                  "values"},
        tiny_case{{"storage_settings_64MB", true, documents::storage_settings_head, 33'000'000, false,
                   documents::storage_tail},
                  "[SPLITRUN] :: settings_provider_impl::load_module_data_from_file() - Cache file not read: "
                  "it holds more than 1000000 settings; the next save replaces it"},
        tiny_case{
            {"storage_ids_30MB", true, documents::storage_ids_head, 3'000'000, true, documents::storage_tail},
            "[SPLITRUN] :: settings_provider_impl::load_module_data_from_file() - Cache file not read: "
            "it holds more than 100000 test-case ids; the next save replaces it"},
        tiny_case{{"storage_values_32MB", true, documents::storage_values_head, 16'000'000, false,
                   documents::storage_values_tail},
                  "[SPLITRUN] :: settings_provider_impl::load_module_data_from_file() - Cache file not read: "
                  "it holds more than 16000000 JSON values; the next save replaces it"}),
    [](const auto& info) { return std::string(info.param.document.name); });

TEST_F(hostile_host, the_deepest_answer_accepted_loads_back_at_the_next_start) {
    // The answer, its result and the settings object take three of the 256
    // levels an answer may have; the value nests in the rest.
    const std::size_t levels = 256 - 3;
    const std::string deep = std::string(levels, '[') + "7" + std::string(levels, ']');
    answer(R"({"ids":["t"],"settings":{"deep":)" + deep + "}}");
    auto* provider = identified();
    splitrun::string value;
    ASSERT_EQ(provider->get_value("deep", value, 0), status::ok);
    EXPECT_EQ(value.GetText(), deep);
    destroy(provider);

    provider = create();
    provider->set_storage_path(folder.c_str());
    ASSERT_EQ(provider->get_value("deep", value, 1), status::ok);
    EXPECT_EQ(value.GetText(), deep);
    answer(R"({"ids":["t"],"settings":{"deep":[)" + deep + "]}}");
    provider->set_app_id("host-app");
    EXPECT_EQ(provider->get_value("deep", value, 0), status::refresh_failed);
    destroy(provider);
}

// Swept where temporaries are made, at the first save, so that a start does
// not list the folder.
TEST_F(hostile_host, temporaries_of_interrupted_saves_are_removed_at_the_first_save) {
    // A folder no earlier test of this process saved into: the sweep runs once
    // per file and process.
    const auto swept = std::filesystem::path(folder) / "swept";
    std::filesystem::create_directory(swept);
    const auto leftover = swept / "splitrun_storage.json.4242.1.tmp";
    const auto fresh = swept / "splitrun_storage.json.00000000deadbeef.tmp";
    const auto other = swept / "notes.4242.1.tmp";
    for (const auto& path : {leftover, fresh, other}) std::ofstream(path) << "x";
    for (const auto& path : {leftover, other})
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - 1h);
    auto* provider = create();
    provider->set_storage_path(swept.c_str());
    EXPECT_TRUE(std::filesystem::exists(leftover));  // reading the folder leaves it
    EXPECT_EQ(provider->set_app_version("1.0"), status::ok);
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(fresh));  // young enough to be a save in progress elsewhere
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(
        logged("[SPLITRUN] :: settings_provider_impl::save_module_data_to_file() - Removed 1 temporary "
               "files left by interrupted saves"));
    destroy(provider);
}

}  // namespace

namespace {

TEST_F(hostile_host, a_negative_request_timeout_is_refused_and_a_destroy_does_not_wait_for_it) {
    // Taken as unsigned, -1 would be 49.7 days of waiting for a cloud that is down.
    std::ofstream(std::filesystem::path(folder) / "splitrun_config.json") << R"({"request_timeout":-1})";
    qvnc.set_cloud_status(1);
    auto* provider = identified();
    provider->start_request_thread();
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    destroy(provider);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(logged(R"(Config value "request_timeout" -1 refused: it must not be negative)"));
}

TEST_F(hostile_host, an_app_id_that_is_not_utf8_is_refused_and_the_one_before_is_kept) {
    answer(R"({"settings":{"n":1},"ids":[]})");
    auto* provider = identified();
    EXPECT_EQ(provider->set_app_id("app-\xff"), status::invalid_argument);
    splitrun::string value;
    EXPECT_EQ(provider->get_value("n", value, 0), status::ok);  // the cloud is still asked
    EXPECT_NE(std::string(qvnc.record().last_body).find(R"("app_id":"host-app")"), std::string::npos);
    destroy(provider);
}

}  // namespace
