// The log folders as another user of the machine prepares them. The program-data folder is writable by
// every user, and a run folder's name is known as soon as the host process exists (its creation time and
// id): links and folders put there in advance must not decide where the log goes or who reads it.
#include <aclapi.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "diagnostics/log_folder_chain.hpp"
#include "wine_harness.hpp"

namespace {

using namespace diag_wine;

// A child whose trace file lies at the drive root, so that its log goes under the program-data folder of
// its environment, here one of the test's own: the shared folders QVLogging and CstLogs can then be
// links without disturbing other tests.
struct private_logs {
    scenario_host host;
    fs::path program_data;
    fs::path elsewhere;  // where the links lead
    fs::path target_file;
    std::wstring environment;

    fs::path exe_logs() const { return log_area(program_data) / host.exe_name; }
};

const std::string attackers_text = "the attacker's own file\n";

private_logs prepare_private_logs(const std::string& scenario) {
    private_logs logs;
    logs.host = prepare_host(scenario, "");
    logs.program_data = logs.host.folder / "program_data";
    logs.elsewhere = logs.host.folder / "elsewhere";
    logs.target_file = logs.host.folder / "target.txt";
    fs::create_directories(logs.program_data);
    fs::create_directories(logs.elsewhere);
    write_file(logs.target_file, attackers_text);
    logs.environment = environment_with(L"ProgramData", logs.program_data.wstring());
    return logs;
}

const std::string trace_text = "SPLITRUN=3\nkey=" + builtin_key_text + "\n";

child_run run_logging_child(const private_logs& logs,
                            std::function<void(const child_run&)> before_start = {}) {
    child_options options;
    options.environment = &logs.environment;
    options.before_start = std::move(before_start);
    return run_child(logs.host.exe, {L"log"}, logs.host.folder, options);
}

std::vector<fs::path> entries_below(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) entries.push_back(entry.path());
    return entries;
}

struct taken_case {
    const char* name;
    // What was left at the child's first run folder name before the child started.
    std::function<void(const private_logs&, const fs::path& first)> prepare;
    unsigned attempt_used;
};

TEST(log_folder_attack, a_run_folder_made_in_advance_is_not_used) {
    const taken_case cases[] = {
        {"its SPLITRUN.log a link to another file",
         [](const private_logs& logs, const fs::path& first) {
             fs::create_directories(first);
             make_link(logs.target_file, first / "SPLITRUN.log");
         },
         1},
        {"the name a link to another folder",
         [](const private_logs& logs, const fs::path& first) { make_link(logs.elsewhere, first); }, 1},
        {"the first two names taken",
         [](const private_logs&, const fs::path& first) {
             fs::create_directories(first);
             fs::create_directories(first.string() + "_1");
         },
         2},
    };
    const root_trace_file root(trace_text);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const taken_case& c = cases[i];
        SCOPED_TRACE(c.name);
        const private_logs logs = prepare_private_logs("taken_" + std::to_string(i));
        const child_run run = run_logging_child(logs, [&](const child_run& started) {
            fs::create_directories(logs.exe_logs());
            c.prepare(logs, logs.exe_logs() / run_folder_name(started));
        });
        ASSERT_EQ(run.exit_code, 0u);
        EXPECT_EQ(read_file(logs.target_file), attackers_text) << "the log went through the link";
        EXPECT_TRUE(entries_below(logs.elsewhere).empty()) << "the log went into the linked folder";
        const fs::path log_file = logs.exe_logs() / run_folder_name(run, c.attempt_used) / "SPLITRUN.log";
        ASSERT_TRUE(fs::exists(log_file)) << log_file.string();
        EXPECT_TRUE(is_log_of(plain_log_text(log_file), child_texts(0), run.thread_id));
    }
}

struct linked_case {
    const char* name;
    fs::path (*folder)(const private_logs&);
};

TEST(log_folder_attack, no_log_goes_through_a_linked_folder) {
    const linked_case cases[] = {
        {"QVLogging", [](const private_logs& logs) { return logs.program_data / "QVLogging"; }},
        {"CstLogs", [](const private_logs& logs) { return log_area(logs.program_data); }},
        {"the executable's folder", [](const private_logs& logs) { return logs.exe_logs(); }},
    };
    const root_trace_file root(trace_text);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const linked_case& c = cases[i];
        SCOPED_TRACE(c.name);
        const private_logs logs = prepare_private_logs("linked_" + std::to_string(i));
        const fs::path link = c.folder(logs);
        fs::create_directories(link.parent_path());
        make_link(logs.elsewhere, link);
        const child_run run = run_logging_child(logs);
        ASSERT_EQ(run.exit_code, 0u);
        EXPECT_TRUE(entries_below(logs.elsewhere).empty()) << "the log went into the linked folder";
        EXPECT_TRUE(debugger_got(run, 0, child_texts(0))) << "lines keep going to the debugger";
    }
}

// ---------------------------------------------------------------------------------------------------------

struct sid_buffer {
    alignas(SID) unsigned char bytes[SECURITY_MAX_SID_SIZE];
    PSID get() { return bytes; }
};

sid_buffer well_known(WELL_KNOWN_SID_TYPE type) {
    sid_buffer sid{};
    DWORD size = sizeof sid.bytes;
    EXPECT_TRUE(::CreateWellKnownSid(type, nullptr, sid.get(), &size));
    return sid;
}

sid_buffer current_user() {
    sid_buffer sid{};
    HANDLE token = nullptr;
    alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD needed = 0;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) &&
                ::GetTokenInformation(token, TokenUser, user, sizeof user, &needed));
    if (token != nullptr) ::CloseHandle(token);
    ::CopySid(sizeof sid.bytes, sid.get(), reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
    return sid;
}

struct folder_access {
    bool protected_dacl = false;
    std::vector<std::pair<PSID, ACCESS_MASK>> allowed;  // valid while the descriptor lives
    std::vector<BYTE> other_entry_types;
    PSECURITY_DESCRIPTOR descriptor = nullptr;

    ~folder_access() {
        if (descriptor != nullptr) ::LocalFree(descriptor);
    }
};

void read_access(const fs::path& folder, folder_access& access) {
    HANDLE handle = ::CreateFileW(folder.wstring().c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << folder.string();
    PACL dacl = nullptr;
    const DWORD status = ::GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, &dacl, nullptr, &access.descriptor);
    ::CloseHandle(handle);
    ASSERT_EQ(status, 0u);
    ASSERT_NE(dacl, nullptr) << "no DACL: everyone may enter";
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(access.descriptor, &control, &revision);
    access.protected_dacl = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* entry = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, reinterpret_cast<void**>(&entry)));
        if (entry->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            access.other_entry_types.push_back(entry->AceType);
            continue;
        }
        auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(entry);
        access.allowed.emplace_back(&allowed->SidStart, allowed->Mask);
    }
}

// Under Wine the DACL read back is made from the Unix mode bits of the folder (Wine keeps no ACL of its
// own), so there it shows whom the folder lets in, not the protection flag or the Administrators entry.
// Between its check and the log file's creation a folder of the chain could be renamed away and a link
// put in its place; the chain's handles forbid that, and the log file must lie where the chain says.
TEST(log_folder_hold, the_held_folders_refuse_a_rename_and_a_delete) {
    using namespace splitrun::diagnostics;
    const fs::path base =
        fs::temp_directory_path() / ("splitrun-hold-" + std::to_string(GetCurrentProcessId()));
    remove_tree(base);
    fs::create_directories(base);
    log_path above;
    ASSERT_TRUE(above.assign(base.wstring()));
    log_path logging = above;
    log_path area;
    log_path exe;
    log_path run;
    ASSERT_TRUE(logging.append(log_root_folder) && area.assign(logging.view()) && area.append(L"\\CstLogs") &&
                exe.assign(area.view()) && exe.append(L"\\host.exe") && run.assign(exe.view()) &&
                run.append(L"\\run"));
    const fs::path held[] = {logging.c_str(), area.c_str(), exe.c_str(), run.c_str()};
    {
        folder_chain chain;
        run_folder_security security;
        bool name_taken = false;
        ASSERT_TRUE(chain.start(above));
        ASSERT_TRUE(chain.add_shared(logging, false));
        ASSERT_TRUE(chain.add_shared(area, true));
        ASSERT_TRUE(chain.add_shared(exe, true));
        ASSERT_TRUE(chain.add_run_folder(run, security, name_taken));
        for (const fs::path& folder : held) {
            SCOPED_TRACE(folder.string());
            EXPECT_FALSE(MoveFileExW(folder.c_str(), (folder.wstring() + L".moved").c_str(), 0));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
        EXPECT_FALSE(RemoveDirectoryW(run.c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

        // A file that does not lie in the last folder held is not the log.
        log_path elsewhere = above;
        ASSERT_TRUE(elsewhere.append(L"\\SPLITRUN.log"));
        EXPECT_FALSE(chain.create_file(elsewhere));
        log_path log_file = run;
        ASSERT_TRUE(log_file.append(log_file_name));
        EXPECT_TRUE(chain.create_file(log_file));
        EXPECT_TRUE(fs::exists(log_file.c_str()));
    }
    // Let go, they are anybody's again.
    EXPECT_TRUE(MoveFileExW(run.c_str(), (fs::path(run.c_str()).wstring() + L".moved").c_str(), 0));
    remove_tree(base);
}

TEST(log_folder_security, only_the_user_system_and_administrators_may_enter_the_run_folder) {
    const root_trace_file root(trace_text);
    const private_logs logs = prepare_private_logs("security");
    const child_run run = run_logging_child(logs);
    ASSERT_EQ(run.exit_code, 0u);
    const fs::path run_folder = logs.exe_logs() / run_folder_name(run);
    ASSERT_TRUE(fs::exists(run_folder / "SPLITRUN.log"));

    sid_buffer user = current_user();
    sid_buffer system = well_known(WinLocalSystemSid);
    sid_buffer administrators = well_known(WinBuiltinAdministratorsSid);
    folder_access access;
    read_access(run_folder, access);
    EXPECT_TRUE(access.other_entry_types.empty());
    bool user_has_all = false;
    bool administrators_listed = false;
    for (const auto& [sid, mask] : access.allowed) {
        const bool known = ::EqualSid(sid, user.get()) || ::EqualSid(sid, system.get()) ||
                           ::EqualSid(sid, administrators.get());
        EXPECT_TRUE(known) << "someone else may enter the run folder (access mask " << std::hex << mask
                           << ")";
        user_has_all =
            user_has_all || (::EqualSid(sid, user.get()) && (mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
        administrators_listed = administrators_listed || ::EqualSid(sid, administrators.get());
    }
    EXPECT_TRUE(user_has_all) << "the user itself may not use its run folder";
    if (!running_under_wine()) {
        EXPECT_TRUE(access.protected_dacl) << "entries of the folders above reach the run folder";
        EXPECT_TRUE(administrators_listed);
    }
}

}  // namespace
