// Planted DLLs and a switched folder link against splitrun.dll, through its
// exported names only. A host program finds DLLs beside itself, in its
// current folder and on PATH; each scenario therefore runs a copy of this
// program as a child from a folder with planted copies in it, and reads back
// what the child saw. The link switch runs in a child too, started by
// link_switch_race.sh, which moves the link while the child creates providers.
#include <gtest/gtest.h>
#include <windows.h>
// The process-module functions of kernel32 (psapi.h version 2): no psapi.dll.
#define PSAPI_VERSION 2
#include <psapi.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_library.hpp"

namespace {

using splitrun::testing::host_library;

const std::wstring bin = SPLITRUN_TEST_BIN_DIR;
const std::wstring cases = bin + L"cases\\";
constexpr char child_flag[] = "--loading-child";

std::wstring widen(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::int32_t create(host_library& library, void** object) {
    return library.create(splitrun::provider_object_name, &splitrun::settings_provider_id, object);
}

std::wstring module_path(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    return GetModuleFileNameW(module, path, MAX_PATH) != 0 ? path : L"";
}

// The files of the loaded modules whose name is `file_name`.
std::vector<std::wstring> loaded_copies(const std::wstring& file_name) {
    HMODULE modules[1024];
    DWORD needed = 0;
    std::vector<std::wstring> paths;
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed)) return paths;
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 1024; ++i) {
        const std::wstring path = module_path(modules[i]);
        const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
        if (CompareStringOrdinal(name.c_str(), -1, file_name.c_str(), -1, TRUE) == CSTR_EQUAL)
            paths.push_back(path);
    }
    return paths;
}

// ---- the child ------------------------------------------------------------------------------------------

// Creates a provider from the library at `dll` and reports what got loaded for it.
int report_creation(const std::string& action, const std::wstring& dll, std::ofstream& out) {
    host_library library(dll);
    void* object = nullptr;
    const std::int32_t status = create(library, &object);
    out << "status=" << status << "\n";
    if (action == "helper" && status == splitrun::status::ok) {
        const std::wstring qvnc = dll.substr(0, dll.find_last_of(L'\\') + 1) + L"qvnc.dll";
        const auto origin = reinterpret_cast<const char* (*)()>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleW(qvnc.c_str()), "fake_qvnc_helper_origin")));
        out << "helper=" << (origin != nullptr ? origin() : "unknown") << "\n";
    }
    for (const std::wstring& path : loaded_copies(action == "helper" ? L"qvhelper.dll" : L"wintrust.dll"))
        out << "loaded=" << narrow(path) << "\n";
    if (status == splitrun::status::ok) library.destroy(splitrun::provider_object_name, object);
    return 0;
}

// Creates and destroys providers from the library at `dll` while its folder's
// link is switched between a signed stand-in and an unsigned copy, which names
// itself "unsigned". A provider must never come up with that copy.
int race_link_switch(const std::wstring& dll, int rounds) {
    host_library library(dll);
    int created = 0;
    int refused = 0;
    int unsigned_created = 0;
    for (int round = 0; round < rounds; ++round) {
        void* object = nullptr;
        if (create(library, &object) != splitrun::status::ok) {
            ++refused;
            continue;
        }
        ++created;
        const auto variant = reinterpret_cast<const char* (*)()>(
            reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"qvnc.dll"), "fake_qvnc_variant")));
        if (variant != nullptr && std::string(variant()) == "unsigned") ++unsigned_created;
        library.destroy(splitrun::provider_object_name, object);
    }
    std::printf("link switch: %d rounds, %d created, %d refused, %d created with the unsigned copy\n", rounds,
                created, refused, unsigned_created);
    return unsigned_created == 0 ? 0 : 1;
}

int run_as_child(int argc, char** argv) {
    try {
        const std::string action = argv[2];
        if (action == "link-race" && argc > 4) return race_link_switch(widen(argv[3]), std::stoi(argv[4]));
        if ((action == "helper" || action == "wintrust") && argc > 4) {
            std::ofstream out(argv[4]);
            return report_creation(action, widen(argv[3]), out);
        }
        return 3;
    } catch (...) {
        return 4;
    }
}

// ---- the parent -----------------------------------------------------------------------------------------

std::wstring variable(const wchar_t* name) {
    std::wstring value(32767, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    value.resize(length < value.size() ? length : 0);
    return value;
}

// Sets an environment variable for the scope, for the child to inherit.
class scoped_variable {
public:
    scoped_variable(const wchar_t* name, const std::wstring& value)
        : name_(name), old_(variable(name)), had_(GetEnvironmentVariableW(name, nullptr, 0) != 0) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~scoped_variable() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }
    scoped_variable(const scoped_variable&) = delete;
    scoped_variable& operator=(const scoped_variable&) = delete;

private:
    const wchar_t* name_;
    std::wstring old_;
    bool had_;
};

std::wstring own_path() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// Runs a copy of this program from the planted folder, with the planted
// helper folders as current folder and first on PATH; returns what it wrote.
std::vector<std::string> run_planted_child(const std::string& action, const std::wstring& dll) {
    // One copy per scenario: ctest may run the scenarios at the same time.
    const std::wstring host = cases + L"planted\\loading_host_" + widen(action) + L".exe";
    const std::wstring result = cases + L"planted\\" + widen(action) + L"_result.txt";
    DeleteFileW(result.c_str());
    if (!CopyFileW(own_path().c_str(), host.c_str(), FALSE)) {
        ADD_FAILURE() << "cannot copy the host program: error " << GetLastError();
        return {};
    }
    std::wstring line = L"\"" + host + L"\" " + widen(child_flag) + L" " + widen(action) + L" \"" + dll +
                        L"\" \"" + result + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const std::wstring current = cases + L"planted_cwd";
    if (!CreateProcessW(host.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, current.c_str(),
                        &startup, &process)) {
        ADD_FAILURE() << "cannot start the host program: error " << GetLastError();
        return {};
    }
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 99);
        ADD_FAILURE() << "the host program did not end";
    }
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(exit_code, 0u);
    std::ifstream in(result.c_str());
    std::vector<std::string> lines;
    for (std::string text; std::getline(in, text);) lines.push_back(text);
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

class planted_files : public ::testing::Test {
protected:
    // The planted helper's folder comes first on PATH.
    scoped_variable path{L"PATH", cases + L"planted_path;" + variable(L"PATH")};
};

TEST_F(planted_files, the_helper_shipped_beside_the_cloud_library_is_the_one_that_runs) {
    const auto lines = run_planted_child("helper", cases + L"helper\\splitrun.dll");
    ASSERT_TRUE(has_line(lines, "status=0")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has_line(lines, "helper=beside")) << ::testing::PrintToString(lines);
    // And no planted copy (beside the host, in the current folder, on PATH) was loaded at all.
    EXPECT_TRUE(has_line(lines, "loaded=" + narrow(cases + L"helper\\qvhelper.dll")));
    for (const auto& line : lines) EXPECT_EQ(line.find("planted"), std::string::npos) << line;
}

// Wine's own copy of a system DLL normally wins over a file beside the
// executable; a load order for one program, kept in Wine's registry, makes
// Wine prefer the file beside it, as Windows does for a DLL that is not a
// known DLL. Removed again at the end of the scope.
class prefer_beside_executable {
public:
    prefer_beside_executable(const std::wstring& program, const wchar_t* dll)
        : key_(L"Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides") {
        const wchar_t order[] = L"native,builtin";
        set_ = RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), dll, REG_SZ, order, sizeof order) ==
               ERROR_SUCCESS;
    }
    ~prefer_beside_executable() {
        RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        const std::wstring program_key = key_.substr(0, key_.find_last_of(L'\\'));
        RegDeleteKeyW(HKEY_CURRENT_USER, program_key.c_str());
    }
    prefer_beside_executable(const prefer_beside_executable&) = delete;
    prefer_beside_executable& operator=(const prefer_beside_executable&) = delete;

    bool set() const { return set_; }

private:
    std::wstring key_;
    bool set_ = false;
};

TEST_F(planted_files, a_wintrust_dll_beside_the_host_is_never_bound) {
    const prefer_beside_executable order(L"loading_host_wintrust.exe", L"wintrust");
    ASSERT_TRUE(order.set());
    const auto lines = run_planted_child("wintrust", cases + L"unsigned\\splitrun.dll");
    // The planted copy would have called the unsigned qvnc.dll trusted.
    EXPECT_TRUE(has_line(lines, "status=7")) << ::testing::PrintToString(lines);
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_TRUE(has_line(lines, "loaded=" + narrow(std::wstring(system) + L"\\wintrust.dll")))
        << ::testing::PrintToString(lines);
    for (const auto& line : lines) EXPECT_EQ(line.find("planted"), std::string::npos) << line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == child_flag) return run_as_child(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
