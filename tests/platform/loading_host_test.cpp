// Planted DLLs, aliased system DLLs and swapped library files against
// splitrun.dll, through its exported names only. A host program finds DLLs
// beside itself, in its current folder and on PATH; each scenario therefore
// runs a copy of this program as a child from a folder of its own, and reads
// back what the child saw. The swap races run in a child too, started by
// swap_race.sh, which switches a folder link or renames files over the
// library while the child creates providers.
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
#include "host/own_log.hpp"

namespace {

using splitrun::testing::host_library;

const std::wstring bin = SPLITRUN_TEST_BIN_DIR;
const std::wstring cases = bin + L"cases\\";
// On the prefix's C: drive beside a trace file, so that the child's log goes
// to the prefix's ProgramData (tests/platform/CMakeLists.txt).
const std::wstring logging_folder = L"C:\\splitrun_tests\\loading_host\\";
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

template <typename Function>
Function export_of(const wchar_t* module, const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(module), name)));
}

// ---- the child ------------------------------------------------------------------------------------------

struct child_request {
    std::string action;
    std::wstring dll;      // the splitrun.dll to create a provider from
    std::wstring preload;  // a DLL the host loads first, or empty
};

// Creates a provider from the library and reports what got loaded for it:
// the status, which helper copy the cloud library calls (for "helper"), the
// files of the modules named `watched`, and the library's log lines.
int report_creation(const child_request& request, const std::wstring& watched, std::ofstream& out) {
    if (!request.preload.empty() && LoadLibraryW(request.preload.c_str()) == nullptr) {
        out << "preload failed: " << GetLastError() << "\n";
        return 2;
    }
    host_library library(request.dll);
    void* object = nullptr;
    const std::int32_t status = create(library, &object);
    out << "status=" << status << "\n";
    if (request.action == "helper" && status == splitrun::status::ok) {
        const std::wstring qvnc = request.dll.substr(0, request.dll.find_last_of(L'\\') + 1) + L"qvnc.dll";
        // For a delay-loaded helper, this first call is what loads it.
        const auto origin = export_of<const char* (*)()>(qvnc.c_str(), "fake_qvnc_helper_origin");
        out << "helper=" << (origin != nullptr ? origin() : "unknown") << "\n";
    }
    for (const std::wstring& path : loaded_copies(watched)) out << "loaded=" << narrow(path) << "\n";
    if (status == splitrun::status::ok) library.destroy(splitrun::provider_object_name, object);
    std::istringstream log(splitrun::testing::read_own_log());
    for (std::string line; std::getline(log, line);) out << "log=" << line << "\n";
    return 0;
}

// Creates and destroys providers from the library at `dll` while another
// process swaps what its qvnc.dll is between the signed stand-in and an
// unsigned copy, which names itself "unsigned". A provider must never come up
// with that copy.
int race_swaps(const std::wstring& dll, int rounds) {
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
        const auto variant = export_of<const char* (*)()>(L"qvnc.dll", "fake_qvnc_variant");
        if (variant != nullptr && std::string(variant()) == "unsigned") ++unsigned_created;
        library.destroy(splitrun::provider_object_name, object);
    }
    // How many were refused only once loaded, because the module was not the
    // file checked: the swaps that the checks before the load cannot see.
    int refused_loaded = 0;
    std::istringstream log(splitrun::testing::read_own_log());
    for (std::string line; std::getline(log, line);)
        if (line.find("The loaded module is not the file that was checked") != std::string::npos)
            ++refused_loaded;
    std::printf(
        "swap race: %d rounds, %d created, %d refused (%d after loading), %d created with the unsigned "
        "copy\n",
        rounds, created, refused, refused_loaded, unsigned_created);
    return unsigned_created == 0 ? 0 : 1;
}

int run_as_child(int argc, char** argv) {
    try {
        const std::string action = argv[2];
        if (action == "race" && argc > 4) return race_swaps(widen(argv[3]), std::stoi(argv[4]));
        if (argc < 5) return 3;
        const child_request request{action, widen(argv[3]), argc > 5 ? widen(argv[5]) : L""};
        std::ofstream out(argv[4]);
        if (action == "helper") return report_creation(request, L"qvhelper.dll", out);
        if (action == "wintrust") return report_creation(request, L"wintrust.dll", out);
        if (action == "system") {
            const std::wstring name = request.preload.substr(request.preload.find_last_of(L'\\') + 1);
            return report_creation(request, name, out);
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

struct child_run {
    std::string action;
    std::wstring dll;
    std::wstring preload;      // loaded by the host first, or empty
    std::wstring host_folder;  // where the child's copy of this program lies
    std::string copy_name;     // names the copy: ctest may run scenarios at the same time
};

// Runs a copy of this program from the run's folder, with the planted helper
// folders as current folder and first on PATH; returns what it wrote.
std::vector<std::string> run_child(const child_run& run) {
    const std::wstring host = run.host_folder + L"loading_host_" + widen(run.copy_name) + L".exe";
    const std::wstring result = run.host_folder + widen(run.copy_name) + L"_result.txt";
    DeleteFileW(result.c_str());
    if (!CopyFileW(own_path().c_str(), host.c_str(), FALSE)) {
        ADD_FAILURE() << "cannot copy the host program: error " << GetLastError();
        return {};
    }
    std::wstring line = L"\"" + host + L"\" " + widen(child_flag) + L" " + widen(run.action) + L" \"" +
                        run.dll + L"\" \"" + result + L"\"";
    if (!run.preload.empty()) line += L" \"" + run.preload + L"\"";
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

bool has_fragment(const std::vector<std::string>& lines, const std::string& fragment) {
    for (const auto& l : lines)
        if (l.find(fragment) != std::string::npos) return true;
    return false;
}

class planted_files : public ::testing::Test {
protected:
    // The planted helper's folder comes first on PATH.
    scoped_variable path{L"PATH", cases + L"planted_path;" + variable(L"PATH")};
};

TEST_F(planted_files, the_helper_shipped_beside_the_cloud_library_is_the_one_that_runs) {
    // Imported at load, and delay-loaded: the delay-load helper looks the
    // helper up by name at its first call, when the folders searched for a
    // bare name start with the host's own (which holds a planted copy).
    struct helper_case {
        const char* folder;
    };
    for (const helper_case c : {helper_case{"helper"}, helper_case{"delayed_helper"}}) {
        SCOPED_TRACE(c.folder);
        const std::wstring folder = cases + widen(c.folder) + L"\\";
        const auto lines = run_child({"helper", folder + L"splitrun.dll", L"", cases + L"planted\\",
                                      std::string("helper_") + c.folder});
        ASSERT_TRUE(has_line(lines, "status=0")) << ::testing::PrintToString(lines);
        EXPECT_TRUE(has_line(lines, "helper=beside")) << ::testing::PrintToString(lines);
        // And no planted copy (beside the host, in the current folder, on PATH) was loaded at all.
        EXPECT_TRUE(has_line(lines, "loaded=" + narrow(folder + L"qvhelper.dll")));
        for (const auto& line : lines) EXPECT_EQ(line.find("planted"), std::string::npos) << line;
    }
}

TEST_F(planted_files, a_helper_the_host_loaded_first_from_elsewhere_makes_the_library_untrusted) {
    // The loader binds an import to a module it already holds by name alone,
    // whatever folder that came from: here the copy on PATH, loaded first.
    const std::wstring planted = cases + L"planted_path\\qvhelper.dll";
    for (const char* folder : {"helper", "delayed_helper"}) {
        SCOPED_TRACE(folder);
        const auto lines = run_child({"helper", cases + widen(folder) + L"\\splitrun.dll", planted,
                                      logging_folder, std::string("preloaded_") + folder});
        EXPECT_TRUE(has_line(lines, "status=7")) << ::testing::PrintToString(lines);
        EXPECT_TRUE(has_fragment(lines, "Import qvhelper.dll comes from " + narrow(planted) +
                                            ", which is neither beside the library nor the system's"))
            << ::testing::PrintToString(lines);
        EXPECT_TRUE(has_fragment(lines, "Library file tried: " + narrow(cases) + folder + "\\qvnc.dll"));
    }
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
    const auto lines =
        run_child({"wintrust", cases + L"unsigned\\splitrun.dll", L"", cases + L"planted\\", "wintrust"});
    // The planted copy would have called the unsigned qvnc.dll trusted.
    EXPECT_TRUE(has_line(lines, "status=7")) << ::testing::PrintToString(lines);
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_TRUE(has_line(lines, "loaded=" + narrow(std::wstring(system) + L"\\wintrust.dll")))
        << ::testing::PrintToString(lines);
    for (const auto& line : lines) EXPECT_EQ(line.find("planted"), std::string::npos) << line;
}

TEST(signatures, a_library_with_data_hidden_in_its_certificate_table_is_refused) {
    host_library library(cases + L"padded\\splitrun.dll");
    void* object = nullptr;
    EXPECT_EQ(create(library, &object), splitrun::status::construction_failed);
    EXPECT_EQ(object, nullptr);
}

TEST(system_dlls, the_genuine_ones_loaded_through_an_alias_serve_the_library) {
    // The pinned copy of the library needs all three: WinTrust for the
    // signature, Crypt32 and CNG to hash the signer's key it compares with
    // the pin. Each is loaded by the host first through an alias of the
    // system folder, so the loader hands that module out for its name.
    struct alias_case {
        const char* what;
        std::wstring folder;
    };
    const alias_case aliases[] = {
        {"a folder link", cases + L"system_folder_link\\"},
        {"a drive letter", L"S:\\"},
    };
    for (const alias_case& alias : aliases) {
        for (const wchar_t* dll : {L"wintrust.dll", L"crypt32.dll", L"bcrypt.dll"}) {
            SCOPED_TRACE(std::string(alias.what) + ", " + narrow(dll));
            const std::wstring aliased = alias.folder + dll;
            const auto lines = run_child({"system", cases + L"pinned\\splitrun.dll", aliased, logging_folder,
                                          "system_" + narrow(dll).substr(0, 5)});
            EXPECT_TRUE(has_line(lines, "status=0")) << ::testing::PrintToString(lines);
            // The module that served is the one loaded through the alias.
            EXPECT_TRUE(has_line(lines, "loaded=" + narrow(aliased))) << ::testing::PrintToString(lines);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == child_flag) return run_as_child(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
