// System DLLs bound from the system folder alone, and the steps that need
// them when they cannot be had.
#include "platform/system/system_library.hpp"

#include <gtest/gtest.h>

#include <string>

#include "events/api_key_decryption.hpp"
#include "platform/files/file_identity.hpp"
#include "platform/system/system_apis.hpp"
#include "platform/trust/module_directory.hpp"

namespace {

const std::wstring bin = splitrun::get_module_directory(nullptr);

TEST(system_library, binds_from_the_system_folder_or_says_why_not) {
    struct binding_case {
        const char* what;
        DWORD error;
        DWORD expected;
    };
    const binding_case cases[] = {
        {"wintrust", splitrun::bind_wintrust().error, 0},
        {"crypt32", splitrun::bind_crypt32().error, 0},
        {"bcrypt", splitrun::bind_bcrypt().error, 0},
        {"no such DLL", splitrun::bind_wintrust(L"splitrun_no_such_library.dll").error, ERROR_MOD_NOT_FOUND},
        // Beside this program, not in the system folder.
        {"a DLL of the program's folder", splitrun::bind_bcrypt(L"qvnc.dll").error, ERROR_MOD_NOT_FOUND},
        {"an export missing", splitrun::bind_bcrypt(L"wintrust.dll").error, ERROR_PROC_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.error, c.expected);
    }
    const splitrun::wintrust_api wintrust = splitrun::bind_wintrust();
    EXPECT_NE(wintrust.verify_trust, nullptr);
    EXPECT_NE(wintrust.certificate_from_chain, nullptr);
}

TEST(system_library, a_module_of_the_same_name_loaded_from_elsewhere_is_refused) {
    // The loader hands out an already loaded module for a bare name, whatever
    // folder it came from and whatever the search flags say.
    HMODULE planted = LoadLibraryW((bin + L"qvnc.dll").c_str());
    ASSERT_NE(planted, nullptr);
    EXPECT_FALSE(splitrun::is_in_system_folder(planted));
    EXPECT_EQ(splitrun::bind_crypt32(L"qvnc.dll").error, ERROR_MOD_NOT_FOUND);
    EXPECT_TRUE(splitrun::is_in_system_folder(GetModuleHandleW(L"kernel32.dll")));
    FreeLibrary(planted);
}

TEST(file_identity, two_paths_name_one_file_by_volume_and_id_not_by_spelling) {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring wintrust = std::wstring(system) + L"\\wintrust.dll";
    struct path_case {
        const char* what;
        std::wstring a, b;
        bool same;
    };
    const path_case cases[] = {
        {"a folder link to the system folder", bin + L"cases\\system_folder_link\\wintrust.dll", wintrust,
         true},
        {"a drive letter of the system folder", L"S:\\wintrust.dll", wintrust, true},
        {"another spelling", bin + L"cases\\..\\QVNC.DLL", bin + L"qvnc.dll", true},
        {"the same bytes in another file", bin + L"qvnc.dll", bin + L"cases\\rename_over\\original.dll",
         false},
        {"another system file", bin + L"cases\\system_folder_link\\crypt32.dll", wintrust, false},
        {"a missing file", bin + L"cases\\missing\\qvnc.dll", bin + L"cases\\missing\\qvnc.dll", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(splitrun::same_file(c.a, c.b), c.same);
    }
}

TEST(system_library, decryption_without_cng_or_crypt32_fails_with_the_reason) {
    const splitrun::bcrypt_api no_cng = splitrun::bind_bcrypt(L"splitrun_no_such_library.dll");
    const splitrun::crypt32_api no_decoder = splitrun::bind_crypt32(L"splitrun_no_such_library.dll");
    std::error_code error;
    EXPECT_FALSE(splitrun::decrypt_api_key("AAECAwQFBgcICQoLDA0ODw==", error, no_cng).allocated());
    EXPECT_EQ(error.value(), ERROR_MOD_NOT_FOUND);
    error.clear();
    EXPECT_FALSE(splitrun::decrypt_api_key("AAECAwQFBgcICQoLDA0ODw==", error, splitrun::bcrypt(), no_decoder)
                     .allocated());
    EXPECT_EQ(error.value(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
