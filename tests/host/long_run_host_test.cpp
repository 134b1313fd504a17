// A host that runs for days, through splitrun.dll: providers made one after
// another. The children are hosts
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

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fakes/qvnc/fake_qvnc_driver.hpp"
#include "host/host_library.hpp"

namespace {

namespace status = splitrun::status;
using splitrun::testing::host_library;

const std::wstring bin = SPLITRUN_TEST_BIN_DIR;
constexpr char child_flag[] = "--long-run-child";

std::wstring widen(const std::string& text) {
    return {text.begin(), text.end()};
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

int run_as_child(const std::string& action, int count, const std::string& result_path) {
    report seen;
    if (action == "providers")
        seen = make_providers(count);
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
