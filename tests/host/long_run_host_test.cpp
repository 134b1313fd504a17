// A host that runs for days, through splitrun.dll: providers made one after
// another, reporting switched on with keys that are refused, a refreshing
// read beside the first load of the event library. The children are hosts
// that keep nothing loaded themselves but splitrun.dll, as real ones do: a
// test that loads a stand-in of its own holds it in the process, and the
// provider's loads and unloads would go unseen. Each child is a copy of this
// program, run from a folder with a trace file beside it so that its log can
// be read back; it writes what it saw into a file for the parent.
#include <gtest/gtest.h>
#include <windows.h>
// The process-module functions of kernel32 (psapi.h version 2): no psapi.dll.
#define PSAPI_VERSION 2
#include <psapi.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "events/fake_qvec_driver.hpp"
#include "fakes/qvnc/fake_qvnc_driver.hpp"
#include "host/host_library.hpp"
#include "host/own_log.hpp"
#include "test_ciphertexts.hpp"

namespace {

namespace status = splitrun::status;
using namespace std::chrono_literals;
using splitrun::testing::host_library;

const std::wstring bin = SPLITRUN_TEST_BIN_DIR;
constexpr char child_flag[] = "--long-run-child";
const char* const good_key = splitrun::testing::recipe_keys[5].base64;

std::wstring widen(const std::string& text) {
    return {text.begin(), text.end()};
}

std::size_t occurrences(const std::string& text, const std::string& fragment) {
    std::size_t count = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
    return count;
}

std::size_t working_set_kb() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.WorkingSetSize / 1024;
}

// A provider of `library`, destroyed with this object.
class provider {
public:
    explicit provider(host_library& library) : library_(library) {
        if (library.create(splitrun::provider_object_name, &splitrun::settings_provider_id, &object_) !=
            status::ok)
            object_ = nullptr;
    }
    ~provider() {
        if (object_ != nullptr) library_.destroy(splitrun::provider_object_name, object_);
    }
    provider(const provider&) = delete;
    provider& operator=(const provider&) = delete;

    explicit operator bool() const { return object_ != nullptr; }
    splitrun::settings_provider* operator->() const {
        return static_cast<splitrun::settings_provider*>(object_);
    }

private:
    host_library& library_;
    void* object_ = nullptr;
};

// What the stand-in cloud library was asked, read without taking a
// reference on it: the host keeps nothing loaded.
fake_qvnc_record cloud_record_unheld() {
    fake_qvnc_record record{};
    const HMODULE module = GetModuleHandleW((bin + L"qvnc.dll").c_str());
    const auto read = module == nullptr
                          ? nullptr
                          : reinterpret_cast<fake_qvnc_read_record_fn>(reinterpret_cast<void (*)()>(
                                GetProcAddress(module, "fake_qvnc_read_record")));
    if (read != nullptr) read(&record);
    return record;
}

// ---- the children ---------------------------------------------------------------------------------------

using report = std::map<std::string, long long>;

// Makes and destroys `count` providers one after another.
report make_providers(int count) {
    host_library library(bin + L"splitrun.dll");
    report seen{{"failed", 0}};
    std::size_t after_first_hundred = 0;
    for (int i = 0; i < count; ++i) {
        provider made(library);
        if (!made) ++seen["failed"];
        if (i == 99) after_first_hundred = working_set_kb();
    }
    seen["growth_kb"] =
        static_cast<long long>(working_set_kb()) - static_cast<long long>(after_first_hundred);
    const fake_qvnc_record record = cloud_record_unheld();
    seen["init_calls"] = record.init_calls;
    seen["uninit_calls"] = record.uninit_calls;
    // Kept by the library for the next provider, though none is left.
    seen["cloud_library_loaded"] = GetModuleHandleW((bin + L"qvnc.dll").c_str()) != nullptr;
    const DWORD slot = TlsAlloc();
    seen["tls_left"] = slot != TLS_OUT_OF_INDEXES;
    if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
    return seen;
}

// Switches reporting on `count` times with keys that cannot be deciphered.
report enable_with_refused_keys(int count) {
    host_library library(bin + L"splitrun.dll");
    provider host(library);
    report seen{{"refused_status", 0}};
    std::size_t after_first_hundred = 0;
    for (int i = 0; i < count; ++i) {
        const char* key = i % 2 == 0 ? "not base64!" : splitrun::testing::bad_padding_ciphertext;
        if (host->enable_tolva_report(key, "EV1") != status::ok) ++seen["refused_status"];
        if (i == 99) after_first_hundred = working_set_kb();
    }
    seen["growth_kb"] =
        static_cast<long long>(working_set_kb()) - static_cast<long long>(after_first_hundred);
    seen["event_library_loaded"] = GetModuleHandleW((bin + L"qvec.dll").c_str()) != nullptr;
    const std::string log = splitrun::testing::read_own_log();
    seen["refusals_logged"] = static_cast<long long>(occurrences(log, "Decrypt api key error"));
    seen["libraries_tried"] =
        static_cast<long long>(occurrences(log, "tolva_service() - Library file tried"));
    return seen;
}

int run_as_child(const std::string& action, int count, const std::string& result_path) {
    report seen;
    if (action == "providers")
        seen = make_providers(count);
    else if (action == "refused")
        seen = enable_with_refused_keys(count);
    else
        return 3;
    std::ofstream out(result_path);
    for (const auto& [name, value] : seen) out << name << "=" << value << "\n";
    return out ? 0 : 4;
}

// ---- the parent -----------------------------------------------------------------------------------------

std::wstring own_path() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// Runs this program as a child doing `action` `count` times; what it saw, or
// nothing when it failed or died (a host the library took down).
report run_child(const std::string& action, int count) {
    const std::wstring self = own_path();
    const std::wstring result = self.substr(0, self.find_last_of(L'\\') + 1) + widen(action) + L"_result.txt";
    DeleteFileW(result.c_str());
    std::wstring line = L"\"" + self + L"\" " + widen(child_flag) + L" " + widen(action) + L" " +
                        std::to_wstring(count) + L" \"" + result + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        ADD_FAILURE() << "cannot start the child: error " << GetLastError();
        return {};
    }
    if (WaitForSingleObject(process.hProcess, 240000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 99);
        ADD_FAILURE() << "the child did not end";
    }
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(exit_code, 0u) << "the child ended with " << exit_code;
    report seen;
    std::ifstream in(result.c_str());
    for (std::string text; std::getline(in, text);) {
        const auto equals = text.find('=');
        if (equals != std::string::npos) seen[text.substr(0, equals)] = std::stoll(text.substr(equals + 1));
    }
    return seen;
}

// Each provider loaded, verified and freed qvnc.dll: the process lost 125 KB
// and a thread-local slot each time and ended between provider 1 000 and
// 1 100. One load serves them all, each still with its own client.
TEST(long_running_host, three_thousand_providers_one_after_another_share_one_load) {
    constexpr int providers = 3000;
    const report seen = run_child("providers", providers);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.at("failed"), 0);
    EXPECT_LE(seen.at("growth_kb"), 40 * 1024) << "working set growth after the first hundred, KB";
    EXPECT_EQ(seen.at("init_calls"), providers);
    EXPECT_EQ(seen.at("uninit_calls"), providers);
    EXPECT_EQ(seen.at("cloud_library_loaded"), 1);
    EXPECT_EQ(seen.at("tls_left"), 1);
}

// The event library was loaded before the key was deciphered and freed again
// at each call: 70 KB and a thread-local slot each time, the end after about
// 1 000 calls. The key comes first now, and a refused one loads nothing.
TEST(long_running_host, two_thousand_refused_keys_load_nothing) {
    constexpr int calls = 2000;
    const report seen = run_child("refused", calls);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.at("refused_status"), 0) << "a refused key is still status 0";
    EXPECT_EQ(seen.at("event_library_loaded"), 0);
    EXPECT_EQ(seen.at("libraries_tried"), 0);
    EXPECT_EQ(seen.at("refusals_logged"), calls);
    EXPECT_LE(seen.at("growth_kb"), 4 * 1024) << "working set growth after the first hundred, KB";
}

// A refreshing read takes the provider lock; the first build of the event
// client (its library loaded, verified and initialised) held that lock
// throughout, and a read with a 100 ms time-out waited up to two seconds.
TEST(long_running_host, a_read_keeps_its_time_out_while_another_thread_enables_reporting) {
    splitrun::testing::fake_qvnc_driver qvnc(bin);
    splitrun::testing::fake_qvec_driver qvec(bin + L"qvec.dll");
    qvnc.set_answer(R"({"jsonrpc":"2.0","id":2,"result":{"settings":{"n":1},"ids":[]}})",
                    fake_qvnc_text_response);
    constexpr auto slow_init = 600ms;
    qvec.set_init_delay_ms(static_cast<std::uint32_t>(slow_init.count()));
    host_library library(bin + L"splitrun.dll");
    provider host(library);
    ASSERT_TRUE(host);
    ASSERT_EQ(host->set_app_id("host-app"), status::ok);
    ASSERT_EQ(host->set_app_version("1.0"), status::ok);

    std::atomic<bool> enabled{false};
    std::thread enabler([&] {
        EXPECT_EQ(host->enable_tolva_report(good_key, "EV1"), status::ok);
        enabled = true;
    });
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
    int reads = 0;
    while (!enabled || reads == 0) {
        splitrun::string value;
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(host->get_value("n", value, 100, 0), status::ok);
        longest = std::max(longest, std::chrono::steady_clock::now() - before);
        ++reads;
    }
    enabler.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, slow_init) << "the reads ran beside the build";
    EXPECT_LE(longest, 150ms) << "the longest of " << reads << " reads";
    EXPECT_EQ(qvec.record()["initialised"], true);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == child_flag) {
        try {
            return run_as_child(argv[2], std::stoi(argv[3]), argv[4]);
        } catch (...) {
            return 5;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
