#pragma once
// The functions of WinTrust, Crypt32 and CNG that the library calls, bound
// from the system folder at first use (see system_library.hpp). A table whose
// error is not 0 could not be bound: the step that needs it fails with that
// error instead of calling anything. wintrust_api is the one table the
// signature check calls (file_trust.hpp), which tests script.
#include <windows.h>
// The cryptography headers need the types of windows.h.
#include <bcrypt.h>
#include <wincrypt.h>
#include <wintrust.h>
// mscat.h needs the types of wintrust.h.
#include <mscat.h>

namespace splitrun {

struct wintrust_api {
    DWORD error;
    decltype(&WinVerifyTrust) verify_trust;
    decltype(&CryptCATAdminCalcHashFromFileHandle) calc_hash_from_file_handle;
    decltype(&CryptCATAdminAcquireContext) acquire_context;
    // Windows 8 and later (null before): the contexts of other hash
    // algorithms than SHA-1, and the hash that such a context computes.
    decltype(&CryptCATAdminAcquireContext2) acquire_context2;
    decltype(&CryptCATAdminCalcHashFromFileHandle2) calc_hash_from_file_handle2;
    decltype(&CryptCATAdminEnumCatalogFromHash) enum_catalog_from_hash;
    decltype(&CryptCATCatalogInfoFromContext) catalog_info_from_context;
    decltype(&CryptCATAdminReleaseCatalogContext) release_catalog_context;
    decltype(&CryptCATAdminReleaseContext) release_context;
    decltype(&WTHelperProvDataFromStateData) provider_data_from_state_data;
    decltype(&WTHelperGetProvSignerFromChain) signer_from_chain;
    decltype(&WTHelperGetProvCertFromChain) certificate_from_chain;
};

struct crypt32_api {
    DWORD error;
    decltype(&CryptStringToBinaryA) string_to_binary;
    decltype(&CryptEncodeObjectEx) encode_object;
    decltype(&CertNameToStrW) name_to_string;
};

struct bcrypt_api {
    DWORD error;
    decltype(&BCryptOpenAlgorithmProvider) open_algorithm_provider;
    decltype(&BCryptCloseAlgorithmProvider) close_algorithm_provider;
    decltype(&BCryptGetProperty) get_property;
    decltype(&BCryptImportKey) import_key;
    decltype(&BCryptDestroyKey) destroy_key;
    decltype(&BCryptDecrypt) decrypt;
    decltype(&BCryptCreateHash) create_hash;
    decltype(&BCryptHashData) hash_data;
    decltype(&BCryptFinishHash) finish_hash;
    decltype(&BCryptDestroyHash) destroy_hash;
};

// Binds the table from the system DLL of that file name; tests pass other names.
wintrust_api bind_wintrust(const wchar_t* file_name = L"wintrust.dll") noexcept;
crypt32_api bind_crypt32(const wchar_t* file_name = L"crypt32.dll") noexcept;
bcrypt_api bind_bcrypt(const wchar_t* file_name = L"bcrypt.dll") noexcept;

// The process's tables, bound at the first call of each.
const wintrust_api& wintrust() noexcept;
const crypt32_api& crypt32() noexcept;
const bcrypt_api& bcrypt() noexcept;

}  // namespace splitrun
