// The signature check: the embedded step for real under Wine, through the
// open handle, with the signer it reports; the catalog step's decisions
// through scripted system calls (Wine cannot make catalogs).
#include "platform/file_trust.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_handle.hpp"
#include "platform/module_directory.hpp"
#include "platform/win_error.hpp"

namespace {

using splitrun::verify_file_trust;
namespace trust = splitrun::trust;

const std::wstring bin = splitrun::get_module_directory(nullptr);
constexpr LONG no_signature = static_cast<LONG>(0x800B0100);
constexpr LONG bad_digest = static_cast<LONG>(0x80096010);

TEST(file_trust, embedded_signatures_and_their_signers_as_wine_checks_them) {
    struct file_case {
        const wchar_t* path;
        bool trusted;
        const char* subject;  // of the signer, when trusted
        const char* key_sha256;
    };
    const file_case cases[] = {
        {L"qvnc.dll", true, "CN=splitrun test signing", SPLITRUN_TEST_SIGNING_KEY_SHA256},
        {L"cases\\other_signer\\qvnc.dll", true, "CN=splitrun other publisher",
         SPLITRUN_OTHER_SIGNING_KEY_SHA256},
        // Neither has a catalog, so the catalog step ends with the error cleared.
        {L"cases\\unsigned\\qvnc.dll", false, "", ""},
        {L"cases\\altered\\qvnc.dll", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + wcslen(c.path)));
        const splitrun::file_handle file(bin + c.path);
        std::error_code error = splitrun::win_error(1234);
        trust::publisher signer{"stale", "stale"};
        EXPECT_EQ(verify_file_trust(file.get(), file.path(), error, signer), c.trusted);
        EXPECT_EQ(error.value(), 0);
        EXPECT_EQ(signer.subject, c.subject);
        EXPECT_EQ(signer.key_sha256, c.key_sha256);  // as openssl hashes the certificate's key
    }
}

TEST(file_trust, the_open_file_is_judged_whatever_its_name_now_leads_to) {
    // Two handles on two different files: each verdict follows its handle, not the name given beside it.
    const splitrun::file_handle unsigned_file(bin + L"cases\\unsigned\\qvnc.dll");
    const splitrun::file_handle signed_file(bin + L"qvnc.dll");
    std::error_code error;
    trust::publisher signer;
    EXPECT_FALSE(verify_file_trust(unsigned_file.get(), signed_file.path(), error, signer));
    EXPECT_TRUE(verify_file_trust(signed_file.get(), unsigned_file.path(), error, signer));
    EXPECT_EQ(signer.subject, "CN=splitrun test signing");
}

TEST(file_trust, unavailable_system_functions_make_the_file_untrusted_with_the_reason) {
    splitrun::wintrust_api missing = splitrun::wintrust();
    missing.error = ERROR_MOD_NOT_FOUND;
    const splitrun::file_handle file(bin + L"qvnc.dll");
    std::error_code error;
    trust::publisher signer;
    EXPECT_FALSE(verify_file_trust(file.get(), file.path(), error, signer, missing));
    EXPECT_EQ(error.value(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(&error.category(), &splitrun::win_error_category());
    EXPECT_TRUE(signer.key_sha256.empty());
}

// A scripted run of the WinTrust table, with the system's signatures, so the
// script lives in one place the fakes read. The scripted signer lookup records
// whose state it was asked about and stops there: the certificate itself is
// described by the real step above.
struct script {
    LONG embedded = no_signature;
    bool first_hash_fails = true;  // the size query normally fails with 122
    DWORD first_hash_error = ERROR_INSUFFICIENT_BUFFER;
    bool second_hash_fails = false;
    bool acquire_fails = false;
    std::vector<bool> info_fails;       // per catalog
    std::vector<LONG> catalog_results;  // per catalog; the count of catalogs
    // What happened:
    int verify_calls = 0;
    int enum_calls = 0;
    std::vector<HANDLE> states_opened;  // by verifying calls
    std::vector<HANDLE> states_closed;
    bool admin_released = false;
    std::vector<HANDLE> released_catalogs;
    std::vector<HANDLE> previous_seen;
    std::vector<HANDLE> signer_states;  // whose signer was read
};
script* current = nullptr;

HANDLE fake_admin = reinterpret_cast<HANDLE>(0x200);
HANDLE catalog_handle(std::size_t index) {
    return reinterpret_cast<HANDLE>(0x1000 + index);
}
// The state of a verification: the embedded step's, or that of catalog n.
HANDLE embedded_state = reinterpret_cast<HANDLE>(0x3000);
HANDLE catalog_state(std::size_t index) {
    return reinterpret_cast<HANDLE>(0x4000 + index);
}

splitrun::wintrust_api scripted_table() {
    splitrun::wintrust_api api{};
    api.verify_trust = [](HWND, GUID*, void* data) -> LONG {
        auto* request = static_cast<trust::wintrust_data*>(data);
        if (request->dwStateAction == trust::state_action_close) {
            current->states_closed.push_back(request->hWVTStateData);
            return 0;
        }
        ++current->verify_calls;
        const bool embedded = request->dwUnionChoice == trust::choice_file;
        // The catalog just enumerated is the one being verified.
        const std::size_t catalog = static_cast<std::size_t>(current->enum_calls - 1);
        request->hWVTStateData = embedded ? embedded_state : catalog_state(catalog);
        current->states_opened.push_back(request->hWVTStateData);
        return embedded ? current->embedded : current->catalog_results.at(catalog);
    };
    api.provider_data_from_state_data = [](HANDLE state) -> CRYPT_PROVIDER_DATA* {
        current->signer_states.push_back(state);
        return nullptr;
    };
    api.calc_hash_from_file_handle = [](HANDLE, DWORD* size, BYTE* hash, DWORD) -> BOOL {
        if (hash == nullptr) {
            *size = 20;
            SetLastError(current->first_hash_error);
            return current->first_hash_fails ? FALSE : TRUE;
        }
        SetLastError(ERROR_INVALID_DATA);
        return current->second_hash_fails ? FALSE : TRUE;
    };
    api.acquire_context = [](HCATADMIN* admin, const GUID*, DWORD) -> BOOL {
        SetLastError(ERROR_NOT_SUPPORTED);
        if (current->acquire_fails) return FALSE;
        *admin = fake_admin;
        return TRUE;
    };
    api.enum_catalog_from_hash = [](HCATADMIN, BYTE*, DWORD, DWORD, HCATINFO* previous) -> HCATINFO {
        current->previous_seen.push_back(*previous);
        const std::size_t index = current->enum_calls++;
        return index < current->catalog_results.size() ? catalog_handle(index) : nullptr;
    };
    api.catalog_info_from_context = [](HCATINFO catalog, CATALOG_INFO* info, DWORD) -> BOOL {
        const std::size_t index = reinterpret_cast<std::uintptr_t>(catalog) - 0x1000;
        if (index < current->info_fails.size() && current->info_fails[index]) return FALSE;
        wcscpy(info->wszCatalogFile, L"C:\\catalog.cat");
        return TRUE;
    };
    api.release_catalog_context = [](HCATADMIN, HCATINFO catalog, DWORD) -> BOOL {
        current->released_catalogs.push_back(catalog);
        return TRUE;
    };
    api.release_context = [](HCATADMIN, DWORD) -> BOOL {
        current->admin_released = true;
        return TRUE;
    };
    return api;
}
const splitrun::wintrust_api scripted_calls = scripted_table();

struct outcome {
    bool trusted;
    int error;
    std::vector<HANDLE> signer_states;  // the verifications whose signer was read
};

outcome run(script& s) {
    // A real handle: the check rewinds it before each step.
    const splitrun::file_handle file(bin + L"qvnc.dll");
    current = &s;
    std::error_code error;
    trust::publisher signer;
    const bool trusted = verify_file_trust(file.get(), L"C:\\dir\\lib.dll", error, signer, scripted_calls);
    current = nullptr;
    EXPECT_TRUE(signer.subject.empty());  // the script describes no certificate
    return {trusted, error.value(), s.signer_states};
}

TEST(catalog_step, decides_trust_the_error_code_and_the_signer_as_it_goes) {
    struct decision_case {
        const char* what;
        script s;
        outcome expected;
        int enum_calls;
    };
    auto with = [](auto change) {
        script s;
        change(s);
        return s;
    };
    const decision_case cases[] = {
        {"embedded signature valid", with([](script& s) { s.embedded = 0; }), {true, 0, {embedded_state}}, 0},
        {"not trusted, no catalog",
         with([](script& s) { s.embedded = trust::subject_not_trusted; }),
         {false, 0, {}},
         1},
        {"no signature, no catalog: error cleared by the catalog step", script{}, {false, 0, {}}, 1},
        {"second catalog verifies: its signer counts",
         with([](script& s) {
             s.catalog_results = {bad_digest, 0, bad_digest};
         }),
         {true, 0, {catalog_state(1)}},
         2},
        {"catalog info fails: skipped",
         with([](script& s) {
             s.info_fails = {true};
             s.catalog_results = {bad_digest, 0};
         }),
         {true, 0, {catalog_state(1)}},
         2},
        {"a later not-trusted result clears the code",
         with([](script& s) {
             s.catalog_results = {bad_digest, trust::subject_not_trusted};
         }),
         {false, 0, {}},
         3},
        {"failure code of the last catalog",
         with([](script& s) {
             s.catalog_results = {trust::subject_not_trusted, bad_digest};
         }),
         {false, bad_digest, {}},
         3},
        {"hash size query fails",
         with([](script& s) { s.first_hash_error = ERROR_READ_FAULT; }),
         {false, ERROR_READ_FAULT, {}},
         0},
        {"hash size query succeeds outright",
         with([](script& s) { s.first_hash_fails = false; }),
         {false, 0, {}},
         1},
        {"hash fails",
         with([](script& s) { s.second_hash_fails = true; }),
         {false, ERROR_INVALID_DATA, {}},
         0},
        {"admin context fails",
         with([](script& s) { s.acquire_fails = true; }),
         {false, ERROR_NOT_SUPPORTED, {}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script s = c.s;
        const outcome got = run(s);
        EXPECT_EQ(got.trusted, c.expected.trusted);
        EXPECT_EQ(got.error, c.expected.error);
        // The signer is read from the one verification that was accepted.
        EXPECT_EQ(got.signer_states, c.expected.signer_states);
        EXPECT_EQ(s.enum_calls, c.enum_calls);
        // Every verification's state is closed once, whatever its result.
        EXPECT_EQ(s.states_closed, s.states_opened);
        EXPECT_EQ(s.admin_released, c.s.embedded != 0 && c.enum_calls > 0);
    }
}

TEST(catalog_step, enumeration_chains_the_previous_catalog_and_releases_the_one_it_keeps) {
    script s;
    s.catalog_results = {bad_digest, bad_digest, 0};
    ASSERT_TRUE(run(s).trusted);
    const std::vector<HANDLE> chain = {nullptr, catalog_handle(0), catalog_handle(1)};
    EXPECT_EQ(s.previous_seen, chain);
    EXPECT_EQ(s.released_catalogs, std::vector<HANDLE>{catalog_handle(2)});
}

TEST(win_error, category_messages_and_coded_errors) {
    const auto& category = splitrun::win_error_category();
    EXPECT_STREQ(category.name(), "win_error");
    EXPECT_EQ(category.message(0x7ffffff0), "unknown error 2147483632");
    const std::string known = category.message(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(known.empty());
    EXPECT_EQ(known.rfind("unknown error", 0), std::string::npos);
    const std::system_error open_failure =
        splitrun::win_system_error(ERROR_FILE_NOT_FOUND, "CreateFile failed");
    EXPECT_EQ(std::string(open_failure.what()), "CreateFile failed: " + known);
    EXPECT_EQ(open_failure.code().value(), 2);
}

TEST(module_directory, is_the_folder_of_the_module_with_its_backslash) {
    const std::wstring folder = splitrun::get_module_directory(splitrun::this_module());
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), L'\\');
    EXPECT_EQ(folder, bin);  // this code is linked into the test program
}

}  // namespace
