// System DLLs bound from the system folder alone, and the steps that need
// them when they cannot be had.
#include "platform/system_library.hpp"

#include <gtest/gtest.h>

#include <string>

#include "events/api_key_decryption.hpp"
#include "platform/module_directory.hpp"
#include "platform/system_apis.hpp"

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
