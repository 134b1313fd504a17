// The signature check: the embedded step for real under Wine, the catalog
// step's decisions through scripted system calls (Wine cannot make catalogs).
#include "platform/file_trust.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/module_directory.hpp"
#include "platform/win_error.hpp"

namespace {

using splitrun::verify_file_trust;
namespace trust = splitrun::trust;

const std::wstring bin = splitrun::get_module_directory(nullptr);
constexpr LONG no_signature = static_cast<LONG>(0x800B0100);
constexpr LONG bad_digest = static_cast<LONG>(0x80096010);

TEST(file_trust, embedded_signatures_as_wine_checks_them) {
    struct file_case {
        const wchar_t* path;
        bool trusted;
        int error;
    };
    const file_case cases[] = {
        {L"qvnc.dll", true, 0},
        // Neither has a catalog, so the catalog step ends with the error cleared.
        {L"cases\\unsigned\\qvnc.dll", false, 0},
        {L"cases\\altered\\qvnc.dll", false, 0},
        {L"cases\\missing\\qvnc.dll", false, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + wcslen(c.path)));
        std::error_code error = splitrun::win_error(1234);
        EXPECT_EQ(verify_file_trust(bin + c.path, error), c.trusted);
        EXPECT_EQ(error.value(), c.error);
        if (error) {
            EXPECT_EQ(&error.category(), &splitrun::win_error_category());
        }
    }
}

// A scripted run of the system calls, reached through plain function
// pointers, so the script lives in one place the fakes read.
struct script {
    LONG embedded = no_signature;
    bool open_fails = false;
    DWORD open_error = ERROR_ACCESS_DENIED;
    bool first_hash_fails = true;  // the size query normally fails with 122
    DWORD first_hash_error = ERROR_INSUFFICIENT_BUFFER;
    bool second_hash_fails = false;
    bool acquire_fails = false;
    std::vector<bool> info_fails;       // per catalog
    std::vector<LONG> catalog_results;  // per catalog; the count of catalogs
    // What happened:
    std::vector<std::string> calls;
    int verify_calls = 0;
    int enum_calls = 0;
    bool file_closed = false;
    bool admin_released = false;
    std::vector<HANDLE> released_catalogs;
    std::vector<HANDLE> previous_seen;
    DWORD last_error = 0;
};
script* current = nullptr;

HANDLE fake_file = reinterpret_cast<HANDLE>(0x100);
HANDLE fake_admin = reinterpret_cast<HANDLE>(0x200);
HANDLE catalog_handle(std::size_t index) {
    return reinterpret_cast<HANDLE>(0x1000 + index);
}

const trust::trust_calls scripted_calls = {
    [](HWND, GUID*, void* data) -> LONG {
        auto* request = static_cast<trust::wintrust_data*>(data);
        ++current->verify_calls;
        if (request->dwUnionChoice == trust::choice_file) return current->embedded;
        // The catalog just enumerated is the one being verified.
        return current->catalog_results.at(current->enum_calls - 1);
    },
    [](const wchar_t*) -> HANDLE {
        if (current->open_fails) {
            current->last_error = current->open_error;
            return INVALID_HANDLE_VALUE;
        }
        return fake_file;
    },
    [](HANDLE) { current->file_closed = true; },
    [](HANDLE, DWORD* size, BYTE* hash, DWORD) -> BOOL {
        if (hash == nullptr) {
            *size = 20;
            current->last_error = current->first_hash_error;
            return current->first_hash_fails ? FALSE : TRUE;
        }
        current->last_error = ERROR_INVALID_DATA;
        return current->second_hash_fails ? FALSE : TRUE;
    },
    [](HANDLE* admin, const GUID*, DWORD) -> BOOL {
        current->last_error = ERROR_NOT_SUPPORTED;
        if (current->acquire_fails) return FALSE;
        *admin = fake_admin;
        return TRUE;
    },
    [](HANDLE, BYTE*, DWORD, DWORD, HANDLE* previous) -> HANDLE {
        current->previous_seen.push_back(*previous);
        const std::size_t index = current->enum_calls++;
        return index < current->catalog_results.size() ? catalog_handle(index) : nullptr;
    },
    [](HANDLE catalog, trust::catalog_info* info, DWORD) -> BOOL {
        const std::size_t index = reinterpret_cast<std::uintptr_t>(catalog) - 0x1000;
        if (index < current->info_fails.size() && current->info_fails[index]) return FALSE;
        wcscpy(info->wszCatalogFile, L"C:\\catalog.cat");
        return TRUE;
    },
    [](HANDLE, HANDLE catalog, DWORD) -> BOOL {
        current->released_catalogs.push_back(catalog);
        return TRUE;
    },
    [](HANDLE, DWORD) -> BOOL {
        current->admin_released = true;
        return TRUE;
    },
    []() -> DWORD { return current->last_error; },
};

struct outcome {
    bool trusted;
    int error;
};

outcome run(script& s) {
    current = &s;
    std::error_code error;
    const bool trusted = verify_file_trust(L"C:\\dir\\lib.dll", error, scripted_calls);
    current = nullptr;
    return {trusted, error.value()};
}

TEST(catalog_step, decides_trust_and_the_error_code_as_it_goes) {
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
        {"embedded signature valid", with([](script& s) { s.embedded = 0; }), {true, 0}, 0},
        {"not trusted, no catalog",
         with([](script& s) { s.embedded = trust::subject_not_trusted; }),
         {false, 0},
         1},
        {"no signature, no catalog: error cleared by the catalog step", script{}, {false, 0}, 1},
        {"second catalog verifies",
         with([](script& s) {
             s.catalog_results = {bad_digest, 0, bad_digest};
         }),
         {true, 0},
         2},
        {"catalog info fails: skipped",
         with([](script& s) {
             s.info_fails = {true};
             s.catalog_results = {bad_digest, 0};
         }),
         {true, 0},
         2},
        {"a later not-trusted result clears the code",
         with([](script& s) {
             s.catalog_results = {bad_digest, trust::subject_not_trusted};
         }),
         {false, 0},
         3},
        {"failure code of the last catalog",
         with([](script& s) {
             s.catalog_results = {trust::subject_not_trusted, bad_digest};
         }),
         {false, bad_digest},
         3},
        {"open fails", with([](script& s) { s.open_fails = true; }), {false, ERROR_ACCESS_DENIED}, 0},
        {"hash size query fails",
         with([](script& s) { s.first_hash_error = ERROR_READ_FAULT; }),
         {false, ERROR_READ_FAULT},
         0},
        {"hash size query succeeds outright",
         with([](script& s) { s.first_hash_fails = false; }),
         {false, 0},
         1},
        {"hash fails", with([](script& s) { s.second_hash_fails = true; }), {false, ERROR_INVALID_DATA}, 0},
        {"admin context fails",
         with([](script& s) { s.acquire_fails = true; }),
         {false, ERROR_NOT_SUPPORTED},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script s = c.s;
        const outcome got = run(s);
        EXPECT_EQ(got.trusted, c.expected.trusted);
        EXPECT_EQ(got.error, c.expected.error);
        EXPECT_EQ(s.enum_calls, c.enum_calls);
        const bool catalog_step = c.s.embedded != 0;
        EXPECT_EQ(s.file_closed, catalog_step && !c.s.open_fails);
        EXPECT_EQ(s.admin_released, catalog_step && !c.s.open_fails && c.enum_calls > 0);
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
