/*
 * Fills tables of function pointers from system DLLs and keeps one table of each kind for the
 * process. Each binder opens its DLL through a local system_library, looks up the exports one by
 * one and copies the resulting error into the table last. The accessors run their binder once,
 * with the default file name, and return the same table from then on. A failed binding is kept too
 * and is not tried again.
 */
#include "platform/system/system_apis.hpp"

#include "platform/system/system_library.hpp"

namespace splitrun {

wintrust_api bind_wintrust(const wchar_t* file_name) noexcept {
    // Value-initialised, so error starts at 0 and each pointer at null.
    wintrust_api api{};
    system_library dll(file_name);
    dll.bind(api.verify_trust, "WinVerifyTrust");
    dll.bind(api.calc_hash_from_file_handle, "CryptCATAdminCalcHashFromFileHandle");
    dll.bind(api.acquire_context, "CryptCATAdminAcquireContext");
    // Looked up as optional: a system without this export gets a null pointer while error stays 0,
    // so callers must test the pointer itself before using it.
    dll.bind_optional(api.acquire_context2, "CryptCATAdminAcquireContext2");
    dll.bind_optional(api.calc_hash_from_file_handle2, "CryptCATAdminCalcHashFromFileHandle2");
    dll.bind(api.enum_catalog_from_hash, "CryptCATAdminEnumCatalogFromHash");
    dll.bind(api.catalog_info_from_context, "CryptCATCatalogInfoFromContext");
    dll.bind(api.release_catalog_context, "CryptCATAdminReleaseCatalogContext");
    dll.bind(api.release_context, "CryptCATAdminReleaseContext");
    dll.bind(api.provider_data_from_state_data, "WTHelperProvDataFromStateData");
    dll.bind(api.signer_from_chain, "WTHelperGetProvSignerFromChain");
    dll.bind(api.certificate_from_chain, "WTHelperGetProvCertFromChain");
    // Read after the last bind, since any required lookup may set it. If the DLL did not load,
    // this is the load's error and each pointer is null; if one export is missing, the others may
    // still be filled in, so error decides, not the pointers.
    api.error = dll.error();
    return api;
}

crypt32_api bind_crypt32(const wchar_t* file_name) noexcept {
    crypt32_api api{};
    system_library dll(file_name);
    dll.bind(api.string_to_binary, "CryptStringToBinaryA");
    dll.bind(api.encode_object, "CryptEncodeObjectEx");
    dll.bind(api.name_to_string, "CertNameToStrW");
    api.error = dll.error();
    return api;
}

bcrypt_api bind_bcrypt(const wchar_t* file_name) noexcept {
    bcrypt_api api{};
    system_library dll(file_name);
    dll.bind(api.open_algorithm_provider, "BCryptOpenAlgorithmProvider");
    dll.bind(api.close_algorithm_provider, "BCryptCloseAlgorithmProvider");
    dll.bind(api.get_property, "BCryptGetProperty");
    dll.bind(api.import_key, "BCryptImportKey");
    dll.bind(api.destroy_key, "BCryptDestroyKey");
    dll.bind(api.decrypt, "BCryptDecrypt");
    dll.bind(api.create_hash, "BCryptCreateHash");
    dll.bind(api.hash_data, "BCryptHashData");
    dll.bind(api.finish_hash, "BCryptFinishHash");
    dll.bind(api.destroy_hash, "BCryptDestroyHash");
    api.error = dll.error();
    return api;
}

// Bound on first use, never at load: loading a DLL under the loader lock is
// not allowed. Function-local statics are initialised once, thread-safely.
const wintrust_api& wintrust() noexcept {
    static const wintrust_api api = bind_wintrust();
    return api;
}

const crypt32_api& crypt32() noexcept {
    static const crypt32_api api = bind_crypt32();
    return api;
}

const bcrypt_api& bcrypt() noexcept {
    static const bcrypt_api api = bind_bcrypt();
    return api;
}

}  // namespace splitrun
