#include "platform/file_trust.hpp"

#include <array>
#include <memory>
#include <new>
#include <vector>

#include "platform/system_apis.hpp"
#include "platform/wide_text.hpp"
#include "platform/win_error.hpp"

namespace splitrun {

namespace trust {

namespace {

bool read_system_signer(HANDLE state_data, publisher& signer) {
    const wintrust_api& api = wintrust();
    if (api.error != 0) return false;
    CRYPT_PROVIDER_DATA* provider = api.provider_data_from_state_data(state_data);
    if (provider == nullptr) return false;
    CRYPT_PROVIDER_SGNR* first_signer = api.signer_from_chain(provider, 0, FALSE, 0);
    if (first_signer == nullptr) return false;
    // Element 0 of the signer's chain is the certificate that made the signature.
    CRYPT_PROVIDER_CERT* certificate = api.certificate_from_chain(first_signer, 0);
    return certificate != nullptr && describe_certificate(certificate->pCert, signer);
}

// The system functions, or for each a failure carrying the reason they are missing.
trust_calls bound_calls() noexcept {
    const wintrust_api& api = wintrust();
    if (api.error != 0) {
        trust_calls missing{};
        missing.unavailable = api.error;
        return missing;
    }
    return {
        0,
        [](HWND window, GUID* action, void* data) { return wintrust().verify_trust(window, action, data); },
        read_system_signer,
        [](HANDLE file, DWORD* size, BYTE* hash, DWORD flags) {
            return wintrust().calc_hash_from_file_handle(file, size, hash, flags);
        },
        [](HANDLE* admin, const GUID* subsystem, DWORD flags) {
            return wintrust().acquire_context(admin, subsystem, flags);
        },
        [](HANDLE admin, BYTE* hash, DWORD size, DWORD flags, HANDLE* previous) {
            return static_cast<HANDLE>(wintrust().enum_catalog_from_hash(admin, hash, size, flags, previous));
        },
        [](HANDLE catalog, catalog_info* info, DWORD flags) {
            return wintrust().catalog_info_from_context(catalog, reinterpret_cast<CATALOG_INFO*>(info),
                                                        flags);
        },
        [](HANDLE admin, HANDLE catalog, DWORD flags) {
            return wintrust().release_catalog_context(admin, catalog, flags);
        },
        [](HANDLE admin, DWORD flags) { return wintrust().release_context(admin, flags); },
        []() { return GetLastError(); },
    };
}

// SHA-256 through CNG; false when any step fails.
bool sha256(const std::vector<BYTE>& bytes, std::array<BYTE, 32>& digest) noexcept {
    const bcrypt_api& api = bcrypt();
    if (api.error != 0) return false;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (api.open_algorithm_provider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool done = api.create_hash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    if (done) {
        done =
            api.hash_data(hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()), 0) == 0 &&
            api.finish_hash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0;
        api.destroy_hash(hash);
    }
    api.close_algorithm_provider(algorithm, 0);
    return done;
}

std::string lowercase_hex(const std::array<BYTE, 32>& bytes) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const BYTE byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::string subject_text(const crypt32_api& api, CERT_NAME_BLOB& subject) {
    constexpr DWORD format = CERT_X500_NAME_STR;
    const DWORD length = api.name_to_string(X509_ASN_ENCODING, &subject, format, nullptr, 0);
    if (length <= 1) return {};
    std::wstring text(length, L'\0');
    api.name_to_string(X509_ASN_ENCODING, &subject, format, text.data(), length);
    text.resize(length - 1);  // the count includes the terminating zero
    return to_utf8(text);
}

// The DER form of the key, as the certificate carries it: what a pin names.
bool encoded_public_key(const crypt32_api& api, CERT_PUBLIC_KEY_INFO& key, std::vector<BYTE>& encoded) {
    DWORD size = 0;
    if (!api.encode_object(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &key, 0, nullptr, nullptr, &size) ||
        size == 0)
        return false;
    encoded.resize(size);
    if (!api.encode_object(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &key, 0, nullptr, encoded.data(), &size))
        return false;
    encoded.resize(size);
    return true;
}

}  // namespace

const trust_calls& system_trust_calls() noexcept {
    static const trust_calls calls = bound_calls();
    return calls;
}

bool describe_certificate(const CERT_CONTEXT* certificate, publisher& signer) noexcept {
    signer = {};
    if (certificate == nullptr || certificate->pCertInfo == nullptr) return false;
    const crypt32_api& api = crypt32();
    if (api.error != 0) return false;
    try {
        std::vector<BYTE> key;
        std::array<BYTE, 32> digest{};
        if (!encoded_public_key(api, certificate->pCertInfo->SubjectPublicKeyInfo, key) ||
            !sha256(key, digest))
            return false;
        signer.key_sha256 = lowercase_hex(digest);
        signer.subject = subject_text(api, certificate->pCertInfo->Subject);
        return true;
    } catch (...) {
        signer = {};  // no memory for the texts: the signer stays unknown
        return false;
    }
}

}  // namespace trust

namespace {

GUID generic_verify_v2() {
    return {0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};
}

// Both steps read the file through the handle; a step that stopped midway must
// not leave the next one starting anywhere but at the beginning.
void rewind(HANDLE file) noexcept {
    LARGE_INTEGER start{};
    SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
}

// One verification with the state kept long enough to read the signer, then
// closed whatever the result: WinTrust holds the state until told otherwise.
LONG verify_and_read_signer(const trust::trust_calls& calls, DWORD union_choice, void* info,
                            trust::publisher& signer) {
    trust::wintrust_data data{};
    data.cbStruct = sizeof(trust::wintrust_data);
    data.dwUIChoice = trust::ui_none;
    data.fdwRevocationChecks = trust::revoke_none;
    data.dwUnionChoice = union_choice;
    data.pInfo = info;
    data.dwStateAction = trust::state_action_verify;
    data.dwProvFlags = trust::cache_only_url_retrieval;
    GUID action = generic_verify_v2();
    const LONG result = calls.verify_trust(nullptr, &action, &data);
    if (result == 0 && !calls.read_signer(data.hWVTStateData, signer)) signer = {};
    data.dwStateAction = trust::state_action_close;
    calls.verify_trust(nullptr, &action, &data);
    return result;
}

// A verification result that is not plain "not trusted" is kept as the error.
void record_result(LONG result, std::error_code& error) {
    if (result == trust::subject_not_trusted)
        error.clear();
    else
        error = win_error(static_cast<std::uint32_t>(result));
}

// Owns what the catalog step acquires, whichever way it returns.
struct catalog_resources {
    explicit catalog_resources(const trust::trust_calls& c) : calls(c) {}
    catalog_resources(const catalog_resources&) = delete;
    catalog_resources& operator=(const catalog_resources&) = delete;

    const trust::trust_calls& calls;
    HANDLE admin = nullptr;
    std::unique_ptr<BYTE[]> hash;

    ~catalog_resources() {
        if (admin != nullptr) calls.release_context(admin, 0);
    }
};

}  // namespace

bool verify_file_trust(HANDLE file, const std::wstring& path, std::error_code& error,
                       trust::publisher& signer, const trust::trust_calls& calls) {
    error.clear();
    signer = {};
    if (calls.unavailable != 0) {
        error = win_error(calls.unavailable);
        return false;
    }
    rewind(file);
    trust::file_info info{};
    info.cbStruct = sizeof(trust::file_info);
    info.pcwszFilePath = path.c_str();
    info.hFile = file;
    const LONG result = verify_and_read_signer(calls, trust::choice_file, &info, signer);
    if (result == 0) return true;
    record_result(result, error);
    return verify_catalog_trust(file, path, error, signer, calls);
}

bool verify_catalog_trust(HANDLE file, const std::wstring& path, std::error_code& error,
                          trust::publisher& signer, const trust::trust_calls& calls) {
    signer = {};
    if (calls.unavailable != 0) {
        error = win_error(calls.unavailable);
        return false;
    }
    catalog_resources owned(calls);
    error.clear();
    rewind(file);
    DWORD size = 0;
    if (!calls.calc_hash(file, &size, nullptr, 0)) {
        const DWORD code = calls.last_error();
        if (code != ERROR_INSUFFICIENT_BUFFER) {
            error = win_error(code);
            return false;
        }
    }
    owned.hash.reset(new (std::nothrow) BYTE[size == 0 ? 1 : size]);
    if (!owned.hash) {
        error = win_error(ERROR_OUTOFMEMORY);
        return false;
    }
    rewind(file);
    if (!calls.calc_hash(file, &size, owned.hash.get(), 0)) {
        error = win_error(calls.last_error());
        return false;
    }
    if (!calls.acquire_context(&owned.admin, nullptr, 0)) {
        owned.admin = nullptr;
        error = win_error(calls.last_error());
        return false;
    }

    HANDLE previous = nullptr;
    while (HANDLE catalog = calls.enum_catalog(owned.admin, owned.hash.get(), size, 0, &previous)) {
        previous = catalog;
        trust::catalog_info info{};
        info.cbStruct = sizeof(trust::catalog_info);
        if (!calls.catalog_info_from_context(catalog, &info, 0)) continue;

        trust::catalog_member_info member{};
        member.cbStruct = sizeof(trust::catalog_member_info);
        member.pcwszCatalogFilePath = info.wszCatalogFile;
        member.pcwszMemberFilePath = path.c_str();
        member.hMemberFile = file;
        member.pbCalculatedFileHash = owned.hash.get();
        member.cbCalculatedFileHash = size;
        rewind(file);
        // The signer read here is the catalog's: it vouches for the file's hash.
        const LONG result = verify_and_read_signer(calls, trust::choice_catalog, &member, signer);
        if (result == 0) {
            error.clear();
            // Leaving the enumeration early: its current context is ours to release.
            calls.release_catalog_context(owned.admin, catalog, 0);
            return true;
        }
        record_result(result, error);
    }
    return false;
}

}  // namespace splitrun
