// Every allocation of a host's bring-up is made to fail in turn under Wine,
// with what only the Windows build has: the trusted load and the bindings of
// the signed stand-ins qvnc.dll and qvec.dll beside this program, the API key
// deciphered by the system's CNG, and the log writer writing a plain log file
// (a trace file beside this program asks for one). The library's code is
// linked into this program, exports included, so that the failing allocator
// is its allocator too. Whichever allocation fails, no exception reaches the
// host, the process goes on, and the provider then does all of it once more.
// What a process does once (the trace file read and the log opened at its
// first exported call) is failed in children of this program, one per point.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <splitrun/settings_provider.hpp>
#include <string>

#include "events/fake_qvec_driver.hpp"
#include "fakes/qvnc/fake_qvnc_driver.hpp"
#include "host/own_log.hpp"
#include "support/exported_bring_up.hpp"
#include "support/failing_allocator.hpp"
#include "support/failure_points.hpp"
#include "test_ciphertexts.hpp"

namespace {

using namespace splitrun;
namespace faults = splitrun::testing::allocation_faults;

constexpr char answer[] = R"({"result":{"ids":["t3"],"settings":{"a":2,"c":[true,null]}}})";

class counting_listener final : public settings_listener {
public:
    void on_setting(const char*, const char*) override {}
    void on_testcase_ids(const string_list&) override {}
};

std::filesystem::path fresh_folder() {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("splitrun-windows-faults-" + std::to_string(GetCurrentProcessId()));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    return folder;
}

void create_and_destroy() {
    void* object = nullptr;
    if (QvCreateObject(provider_object_name, &settings_provider_id, &object) == status::ok)
        QvDestroyObject(provider_object_name, object);
}

TEST(windows_fault_injection, a_host_brought_up_through_the_exports_never_sees_an_exception) {
    create_and_destroy();  // the process's first call has read the trace file and opened the log
    splitrun::testing::fake_qvnc_driver qvnc;
    splitrun::testing::fake_qvec_driver qvec(get_module_directory(nullptr) + L"qvec.dll");
    // What the host owns is made before arming: only the library is under test.
    const std::wstring path = fresh_folder().wstring();
    const char* api_key = splitrun::testing::recipe_keys[0].base64;
    counting_listener listener;
    qv::List<string> ids;
    string value;
    const std::function<void(settings_provider*)> bring_up = [&](settings_provider* p) {
        splitrun::testing::bring_up_as_a_host(*p, path.c_str(), api_key, listener, ids, value);
    };
    const std::size_t points = splitrun::testing::for_each_failure_point([&](std::size_t n) {
        std::filesystem::remove(std::filesystem::path(path) / "splitrun_storage.json");
        qvnc.reset();
        qvnc.set_answer(answer, fake_qvnc_text_response);
        qvec.reset();
        splitrun::testing::bring_up_through_exports_failing_at(n, bring_up, "a", "2");
    });
    std::cout << "  bring-up through the exports: " << points << " allocation failure points\n";
    // The writer logged through all of it: the last run's report and destruction.
    const std::string log = splitrun::testing::read_own_log();
    EXPECT_NE(log.find("Report result: 0"), std::string::npos);
    EXPECT_NE(log.find("Object destroyed"), std::string::npos);
}

// How a child run of this program at one failure point ended.
constexpr wchar_t failure_point_variable[] = L"SPLITRUN_FAILURE_POINT";
constexpr DWORD child_failed_an_allocation = 10;
constexpr DWORD child_went_through = 11;
constexpr DWORD child_saw_an_exception = 12;

// Runs the test named `test` of this program in a child with the failure
// point `n`; its exit code.
DWORD run_child_at(const char* test, std::size_t n) {
    SetEnvironmentVariableW(failure_point_variable, std::to_wstring(n).c_str());
    const std::string filter(test);
    std::wstring line = L"\"" + splitrun::testing::own_executable_path() + L"\" --gtest_filter=" +
                        std::wstring(filter.begin(), filter.end());
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE nowhere =
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = nowhere;
    PROCESS_INFORMATION process{};
    DWORD code = 0xFFFFFFFF;
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(nowhere);
    SetEnvironmentVariableW(failure_point_variable, nullptr);
    return code;
}

TEST(windows_fault_injection, the_first_call_of_a_process_never_sees_an_exception) {
    constexpr char self[] = "windows_fault_injection.the_first_call_of_a_process_never_sees_an_exception";
    if (const char* point = std::getenv("SPLITRUN_FAILURE_POINT")) {
        // The child: its first exported call, with allocation `point` failing.
        DWORD code = child_saw_an_exception;
        faults::arm(std::strtoull(point, nullptr, 10));
        try {
            create_and_destroy();
            code = faults::fired() ? child_failed_an_allocation : child_went_through;
        } catch (...) {
        }
        faults::disarm();
        std::exit(static_cast<int>(code));
    }
    std::size_t n = 1;
    for (; n < 10000; ++n) {
        const DWORD code = run_child_at(self, n);
        ASSERT_TRUE(code == child_failed_an_allocation || code == child_went_through)
            << "at allocation " << n << " the child ended with " << code;
        if (code == child_went_through) break;
    }
    std::cout << "  the first call of a process: " << n << " allocation failure points\n";
}

}  // namespace
