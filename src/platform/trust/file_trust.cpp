#include "platform/trust/file_trust.hpp"

#include <algorithm>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "platform/files/file_handle.hpp"
#include "platform/pe/certificate_table.hpp"
#include "platform/pe/pe_layout.hpp"
#include "platform/system/system_handles.hpp"
#include "platform/system/wide_text.hpp"
#include "platform/system/win_error.hpp"
#include "platform/trust/signed_image.hpp"
#include "platform/trust/trust_steps.hpp"

namespace splitrun {

namespace trust {

namespace {

std::string lowercase_hex(const std::vector<BYTE>& bytes) {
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

bool describe_certificate(const CERT_CONTEXT* certificate, publisher& signer) noexcept {
    signer = {};
    if (certificate == nullptr || certificate->pCertInfo == nullptr) return false;
    const crypt32_api& api = crypt32();
    if (api.error != 0) return false;
    try {
        std::vector<BYTE> key;
        std::vector<BYTE> digest;
        if (!encoded_public_key(api, certificate->pCertInfo->SubjectPublicKeyInfo, key)) return false;
        const std::span<const std::byte> encoded(reinterpret_cast<const std::byte*>(key.data()), key.size());
        if (!cng_digest(BCRYPT_SHA256_ALGORITHM, {&encoded, 1}, digest)) return false;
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

// A verification whose state WinTrust keeps until the same call is made again
// with the close action.
struct verification_state {
    const wintrust_api* api = nullptr;
    trust::wintrust_data* data = nullptr;
    bool operator==(const verification_state&) const = default;
};

void close_verification(verification_state state) noexcept {
    state.data->dwStateAction = trust::state_action_close;
    GUID action = generic_verify_v2();
    state.api->verify_trust(nullptr, &action, state.data);
}

using unique_verification = unique_handle<verification_state, &close_verification>;

// The signer of the signature that a verifying call accepted, from its state.
bool read_signer(const wintrust_api& api, CRYPT_PROVIDER_DATA* provider, trust::publisher& signer) noexcept {
    if (provider == nullptr) return false;
    CRYPT_PROVIDER_SGNR* first_signer = api.signer_from_chain(provider, 0, FALSE, 0);
    if (first_signer == nullptr) return false;
    // Element 0 of the signer's chain is the certificate that made the signature.
    CRYPT_PROVIDER_CERT* certificate = api.certificate_from_chain(first_signer, 0);
    return certificate != nullptr && trust::describe_certificate(certificate->pCert, signer);
}

// The CNG algorithm of a digest's object identifier, or null for one the check does not know.
const wchar_t* digest_algorithm(const char* oid) noexcept {
    if (oid == nullptr) return nullptr;
    const std::string_view id(oid);
    if (id == szOID_NIST_sha256) return BCRYPT_SHA256_ALGORITHM;
    if (id == szOID_OIWSEC_sha1) return BCRYPT_SHA1_ALGORITHM;
    if (id == szOID_NIST_sha384) return BCRYPT_SHA384_ALGORITHM;
    if (id == szOID_NIST_sha512) return BCRYPT_SHA512_ALGORITHM;
    return nullptr;
}

// The digest that the verified embedded signature signs, as WinTrust decoded
// it from the signature's SpcIndirectDataContent: what it checked the file
// against, and what the caller's bytes must hash to.
void read_signed_digest(const CRYPT_PROVIDER_DATA* provider, trust::signed_digest& vouched) noexcept {
    vouched = {};
    if (provider == nullptr || provider->pPDSip == nullptr || provider->pPDSip->psIndirectData == nullptr)
        return;
    const SIP_INDIRECT_DATA& indirect = *provider->pPDSip->psIndirectData;
    const wchar_t* algorithm = digest_algorithm(indirect.DigestAlgorithm.pszObjId);
    if (algorithm == nullptr || indirect.Digest.pbData == nullptr || indirect.Digest.cbData == 0) return;
    try {
        vouched.value.assign(indirect.Digest.pbData, indirect.Digest.pbData + indirect.Digest.cbData);
        vouched.algorithm = algorithm;
    } catch (...) {
        vouched = {};  // no memory for the digest: nothing is vouched for
    }
}

// Windows' padding check: a certificate table with more in it than
// signatures padded to 8 bytes hides data that the file's digest leaves out.
// A file without a table has no embedded signature for WinTrust to accept.
bool certificate_table_is_sound(HANDLE file) {
    std::uint64_t size = 0;
    if (!file_size(file, size)) return false;
    std::vector<std::byte> start(
        static_cast<std::size_t>(std::min<std::uint64_t>(size, pe::max_header_bytes)));
    pe::layout layout;
    if (!read_at(file, 0, start) || !pe::read_layout(start, layout).empty()) return false;
    const pe::range table = layout.entry(pe::directory::security);
    if (table.rva == 0 && table.size == 0) return true;
    if (table.size > pe::max_certificate_table_bytes) return false;
    std::vector<std::byte> entries(table.size);
    return read_at(file, table.rva, entries) && pe::check_certificate_table(entries).empty();
}

}  // namespace

namespace trust {

void rewind(HANDLE file) noexcept {
    LARGE_INTEGER start{};
    SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
}

LONG verify_and_read_signer(const wintrust_api& api, DWORD union_choice, void* info, publisher& signer,
                            signed_digest* vouched) {
    wintrust_data data{};
    data.cbStruct = sizeof(wintrust_data);
    data.dwUIChoice = ui_none;
    data.fdwRevocationChecks = revoke_none;
    data.dwUnionChoice = union_choice;
    data.pInfo = info;
    data.dwStateAction = state_action_verify;
    data.dwProvFlags = cache_only_url_retrieval;
    GUID action = generic_verify_v2();
    const LONG result = api.verify_trust(nullptr, &action, &data);
    const unique_verification state({&api, &data});
    if (result != 0) return result;
    CRYPT_PROVIDER_DATA* provider = api.provider_data_from_state_data(data.hWVTStateData);
    if (!read_signer(api, provider, signer)) signer = {};
    if (vouched != nullptr && union_choice == choice_file) read_signed_digest(provider, *vouched);
    return result;
}

void record_result(LONG result, std::error_code& error) {
    if (result == subject_not_trusted)
        error.clear();
    else
        error = win_error(static_cast<std::uint32_t>(result));
}

}  // namespace trust

bool verify_file_trust(HANDLE file, const std::wstring& path, std::error_code& error,
                       trust::publisher& signer, const wintrust_api& api, trust::signed_digest* vouched) {
    error.clear();
    signer = {};
    if (vouched != nullptr) *vouched = {};
    if (api.error != 0) {
        error = win_error(api.error);
        return false;
    }
    bool sound = false;
    try {
        sound = certificate_table_is_sound(file);
    } catch (...) {
        sound = false;  // no memory for the headers: not shown to be sound
    }
    LONG result = trust::malformed_signature;
    if (sound) {
        trust::rewind(file);
        trust::file_info info{};
        info.cbStruct = sizeof(trust::file_info);
        info.pcwszFilePath = path.c_str();
        info.hFile = file;
        result = trust::verify_and_read_signer(api, trust::choice_file, &info, signer, vouched);
        if (result == 0) return true;
    }
    trust::record_result(result, error);
    return verify_catalog_trust(file, path, error, signer, api, vouched);
}

}  // namespace splitrun
