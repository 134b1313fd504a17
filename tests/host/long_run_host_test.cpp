// A host that runs for days, through splitrun.dll: providers made one after
// another, reporting switched on with keys that are refused, a refreshing
// read beside the first load of the event library, and sixteen threads that
// call every operation at random on providers destroyed and made again. The
// children are hosts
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
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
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

// ---- the chaos run ----------------------------------------------------------------------------------

// Counts its calls; every few publications it blocks for a moment, and it
// adds or removes a sibling from its callback.
class chaos_listener final : public splitrun::settings_listener {
public:
    std::atomic<splitrun::settings_provider*> provider{nullptr};
    chaos_listener* sibling = nullptr;
    std::atomic<long> calls{0};
    void on_setting(const char*, const char*) override { ++calls; }
    void on_testcase_ids(const splitrun::string_list&) override {
        const long n = ++calls;
        if (n % 7 == 0) std::this_thread::sleep_for(5ms);
        if (n % 5 == 0) provider.load()->add_listener(sibling);
        if (n % 11 == 0) provider.load()->remove_listener(sibling);
    }
};

struct chaos_visitor final : splitrun::settings_visitor {
    void visit(const splitrun::string&, const splitrun::string&) override {}
};

// One provider that threads use and destroy and make again. The gate keeps
// the host's own rule: no call into a provider while it is destroyed. It is a
// Windows reader-writer lock on purpose: MinGW's std::shared_mutex under Wine
// let a writer in beside readers (once in four 60 s runs of a plain program),
// and the provider destroyed under its callers then looked like heap
// corruption in the library.
struct chaos_slot {
    SRWLOCK gate = SRWLOCK_INIT;
    splitrun::settings_provider* provider = nullptr;  // the gate
    chaos_listener listeners[4];
    std::wstring folder;
};

class chaos_run {
public:
    explicit chaos_run(host_library& library) : library_(library) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        for (std::size_t i = 0; i < slot_count; ++i) {
            chaos_slot& slot = slots_[i];
            slot.folder = std::wstring(temp) + L"splitrun-chaos-" + std::to_wstring(GetCurrentProcessId()) +
                          L"-" + std::to_wstring(i);
            CreateDirectoryW(slot.folder.c_str(), nullptr);
            slot.provider = make();
            for (std::size_t l = 0; l < 4; ++l) {
                slot.listeners[l].sibling = &slot.listeners[(l + 1) % 4];
                slot.listeners[l].provider = slot.provider;
            }
        }
    }
    ~chaos_run() {
        for (chaos_slot& slot : slots_) {
            if (slot.provider != nullptr) library_.destroy(splitrun::provider_object_name, slot.provider);
            for (const wchar_t* name : {L"\\splitrun_storage.json", L"\\splitrun_config.json"})
                DeleteFileW((slot.folder + name).c_str());
            RemoveDirectoryW(slot.folder.c_str());
        }
    }
    chaos_run(const chaos_run&) = delete;
    chaos_run& operator=(const chaos_run&) = delete;

    void run_thread(unsigned seed, const std::atomic<bool>& stop) {
        std::mt19937 random(seed);
        while (!stop) {
            chaos_slot& slot = slots_[random() % slot_count];
            if (random() % 1000 < 5)
                recreate(slot, random() % 2 == 0);
            else
                operate(slot, random);
        }
    }

    std::atomic<long> operations{0};
    std::atomic<long> recreations{0};
    std::atomic<long> failed_creations{0};

private:
    static constexpr std::size_t slot_count = 4;

    splitrun::settings_provider* make() {
        void* object = nullptr;
        if (library_.create(splitrun::provider_object_name, &splitrun::settings_provider_id, &object) !=
            status::ok) {
            ++failed_creations;
            return nullptr;
        }
        return static_cast<splitrun::settings_provider*>(object);
    }

    // Destroys the slot's provider and makes another, or leaves the slot empty
    // for a while: at times no provider is left, and the next one is the
    // process's first again.
    void recreate(chaos_slot& slot, bool leave_empty) {
        AcquireSRWLockExclusive(&slot.gate);
        const bool had_one = slot.provider != nullptr;
        if (had_one) library_.destroy(splitrun::provider_object_name, slot.provider);
        slot.provider = had_one && leave_empty ? nullptr : make();
        for (chaos_listener& listener : slot.listeners) listener.provider = slot.provider;
        ReleaseSRWLockExclusive(&slot.gate);
        ++recreations;
    }

    void operate(chaos_slot& slot, std::mt19937& random) {
        AcquireSRWLockShared(&slot.gate);
        if (slot.provider != nullptr) call_one(slot, random);
        ReleaseSRWLockShared(&slot.gate);
        ++operations;
    }

    static void call_one(chaos_slot& slot, std::mt19937& random) {
        splitrun::settings_provider& p = *slot.provider;
        splitrun::string value;
        switch (random() % 20) {
            case 0:
                p.get_value("n", value, 100, 0);
                break;
            case 1:
                p.get_value("n", value, 1);
                break;
            case 2: {
                chaos_visitor visitor;
                p.get_values(visitor, 1);
            } break;
            case 3: {
                qv::List<splitrun::string> ids;
                p.get_testcase_ids(ids);
            } break;
            case 4:
                p.set_storage_path(slot.folder.c_str());
                break;
            case 5:
                p.set_app_id("chaos-app");
                break;
            case 6:
                p.set_app_version(random() % 2 ? "1.0" : "2.0");
                break;
            case 7:
                p.set_field("f", std::to_string(random() % 10).c_str());
                break;
            case 8:
                p.remove_field("f");
                break;
            case 9:
                p.set_update_interval(50 + random() % 200);
                break;
            case 10:
                p.enable_tolva_report(random() % 4 == 0 ? good_key : "not base64!", "chaos-events");
                break;
            case 11:
                p.enable_tolva_report("not base64!", "chaos-events");
                break;
            case 12:
                p.enable_tolva_report(splitrun::testing::bad_padding_ciphertext, "chaos-events");
                break;
            case 13:
                p.disable_tolva_report();
                break;
            case 14:
                p.add_listener(&slot.listeners[random() % 4]);
                break;
            case 15:
                p.remove_listener(&slot.listeners[random() % 4]);
                break;
            case 16:
                p.start_request_thread();
                break;
            case 17:
                p.stop_request_thread();
                break;
            case 18:
                p.set_anon_id("chaos-user");
                break;
            default:
                p.get_value("n", value, 0);
                break;
        }
    }

    host_library& library_;
    chaos_slot slots_[slot_count];
};

// The stand-in cloud's answer, scripted through the module the providers
// loaded (the process holds it from the first provider on): ids that change
// make change events.
void answer_with_ids(int generation) {
    const HMODULE module = GetModuleHandleW((bin + L"qvnc.dll").c_str());
    if (module == nullptr) return;
    const auto set_answer = reinterpret_cast<fake_qvnc_set_answer_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "fake_qvnc_set_answer")));
    if (set_answer == nullptr) return;
    const std::string n = std::to_string(generation);
    const std::string answer =
        R"({"jsonrpc":"2.0","id":2,"result":{"settings":{"n":)" + n + R"(},"ids":["t)" + n + R"("]}})";
    set_answer(answer.c_str(), fake_qvnc_text_response);
}

// The stand-in event library keeps a record of every call, which would grow
// the working set by itself: emptied every second, through the module the
// providers loaded.
void forget_event_records() {
    const HMODULE module = GetModuleHandleW((bin + L"qvec.dll").c_str());
    if (module == nullptr) return;
    const auto reset = reinterpret_cast<fake_qvec_reset_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "fake_qvec_reset")));
    if (reset != nullptr) reset();
}

// Sixteen threads for `seconds`; the working set is taken a quarter of the
// way in and at the end, and the heap checked once all is destroyed.
report chaos(int seconds) {
    host_library library(bin + L"splitrun.dll");
    report seen;
    std::size_t quarter_way = 0;
    {
        chaos_run run(library);
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < 16; ++t)
            threads.emplace_back([&run, &stop, t] { run.run_thread(t * 7919 + GetTickCount(), stop); });
        const auto start = std::chrono::steady_clock::now();
        for (int second = 0; second < seconds; ++second) {
            std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));
            answer_with_ids(second % 3);
            forget_event_records();
            if (second + 1 == std::max(1, seconds / 4)) quarter_way = working_set_kb();
        }
        stop = true;
        for (std::thread& thread : threads) thread.join();
        seen["operations"] = run.operations;
        seen["recreations"] = run.recreations;
        seen["failed_creations"] = run.failed_creations;
        seen["growth_kb"] = static_cast<long long>(working_set_kb()) - static_cast<long long>(quarter_way);
    }
    seen["heap_valid"] = HeapValidate(GetProcessHeap(), 0, nullptr) != 0;
    const std::string log = splitrun::testing::read_own_log();
    seen["events_sent"] = static_cast<long long>(occurrences(log, "Report result: 0"));
    return seen;
}

int run_as_child(const std::string& action, int count, const std::string& result_path) {
    report seen;
    if (action == "providers")
        seen = make_providers(count);
    else if (action == "refused")
        seen = enable_with_refused_keys(count);
    else if (action == "chaos")
        seen = chaos(count);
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

int setting_or(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// Every operation from sixteen threads on four providers that are destroyed
// and made again, reporting switched on with good and refused keys, the
// cloud's ids changing every second. Reloading the event library under that
// load ended the host in 10 of 11 such runs of 130 s. The short form runs
// here for SPLITRUN_CHAOS_SECONDS (10 unless set); the long one, ten runs
// of 130 s, is the test labelled "long" (tests/CMakeLists.txt).
TEST(long_running_host, sixteen_threads_calling_every_operation_leave_the_host_whole) {
    const int seconds = setting_or("SPLITRUN_CHAOS_SECONDS", 10);
    const int runs = setting_or("SPLITRUN_CHAOS_RUNS", 1);
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        const report seen = run_child("chaos", seconds);
        ASSERT_FALSE(seen.empty()) << "the host ended";
        std::printf(
            "chaos run %d of %d s: %lld operations, %lld providers made again, %lld events sent, "
            "working set %+lld KB from a quarter of the way\n",
            run + 1, seconds, seen.at("operations"), seen.at("recreations"), seen.at("events_sent"),
            seen.at("growth_kb"));
        EXPECT_EQ(seen.at("failed_creations"), 0);
        EXPECT_EQ(seen.at("heap_valid"), 1);
        EXPECT_GT(seen.at("operations"), 0);
        EXPECT_GT(seen.at("recreations"), 0);
        EXPECT_GT(seen.at("events_sent"), 0) << "no change event went through the event library";
        EXPECT_LE(seen.at("growth_kb"), 32 * 1024) << "working set growth, KB";
    }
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
