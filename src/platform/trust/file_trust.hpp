#pragma once
// Code-signature check of an open library file: its embedded signature first,
// then the system's signature catalogs. Everything is read through the handle
// the caller holds, so the file judged is the file that stays open.
#include <string>
#include <system_error>
#include <vector>

#include "platform/system/system_apis.hpp"

namespace splitrun::trust {

// The structures handed to WinVerifyTrust, laid out as the current SDK declares
// them (MinGW's WINTRUST_DATA lacks the last member).
struct file_info {
    DWORD cbStruct;
    LPCWSTR pcwszFilePath;
    HANDLE hFile;
    GUID* pgKnownSubject;
};
struct catalog_member_info {
    DWORD cbStruct;
    DWORD dwCatalogVersion;
    LPCWSTR pcwszCatalogFilePath;
    LPCWSTR pcwszMemberTag;
    LPCWSTR pcwszMemberFilePath;
    HANDLE hMemberFile;
    BYTE* pbCalculatedFileHash;
    DWORD cbCalculatedFileHash;
    void* pcCatalogContext;
    HANDLE hCatAdmin;
};
struct wintrust_data {
    DWORD cbStruct;
    void* pPolicyCallbackData;
    void* pSIPClientData;
    DWORD dwUIChoice;
    DWORD fdwRevocationChecks;
    DWORD dwUnionChoice;
    void* pInfo;  // file_info or catalog_member_info
    DWORD dwStateAction;
    HANDLE hWVTStateData;
    WCHAR* pwszURLReference;
    DWORD dwProvFlags;
    DWORD dwUIContext;
    void* pSignatureSettings;
};
static_assert(sizeof(file_info) == 32);
static_assert(sizeof(catalog_member_info) == 72);
static_assert(sizeof(wintrust_data) == 88);
static_assert(sizeof(CATALOG_INFO) == 524);

inline constexpr DWORD ui_none = 2;
inline constexpr DWORD revoke_none = 0;
inline constexpr DWORD choice_file = 1;
inline constexpr DWORD choice_catalog = 2;
inline constexpr DWORD state_action_verify = 1;
inline constexpr DWORD state_action_close = 2;
inline constexpr DWORD cache_only_url_retrieval = 0x1000;
inline constexpr LONG subject_not_trusted = static_cast<LONG>(0x800B0004);
// What the embedded step records for a certificate table that holds more than
// its signatures (TRUST_E_MALFORMED_SIGNATURE, which MinGW does not declare).
inline constexpr LONG malformed_signature = static_cast<LONG>(0x80096011);

// Who signed a verified file (for a catalog-signed file: the catalog): the
// subject of the signing certificate in X.500 form, and the SHA-256 of its
// DER-encoded SubjectPublicKeyInfo as 64 lowercase hex digits. Empty when the
// signer could not be read.
struct publisher {
    std::string subject;
    std::string key_sha256;
};

// What a verified signature vouches for: the file's Authenticode digest as the
// signature holds it (for a catalog-signed file, the hash the catalog lists),
// and the CNG name of its hash algorithm. Bytes read from the file are the
// file that was verified when their own digest is this one. Empty when it
// could not be had.
struct signed_digest {
    const wchar_t* algorithm = nullptr;
    std::vector<BYTE> value;
};

// The publisher of a certificate (see publisher). False when Crypt32 or CNG
// cannot describe it.
bool describe_certificate(const CERT_CONTEXT* certificate, publisher& signer) noexcept;

}  // namespace splitrun::trust

namespace splitrun {

// True when the open file is trusted; `path` is its full path, which WinTrust
// needs beside the handle. An embedded signature counts only when the
// file's certificate table holds its signatures and nothing more (each padded
// to 8 bytes at most); otherwise the embedded step fails with
// trust::malformed_signature and only a catalog can vouch for the file. `error` is cleared first and receives
// the Windows failure of the last step that failed; it stays clear when the file is simply not trusted.
// `signer` receives the publisher of the signature that was accepted. Treat the file as trusted only when the
// result is true and `error` is clear. Never throws for a Windows failure. `api` is the WinTrust table to
// call (tests script one to reach the catalog decisions that Wine cannot produce); a table that could not be
// bound fails with its error. `vouched`, when given, receives the digest that the accepted signature
// vouches for (see trust::signed_digest).
bool verify_file_trust(HANDLE file, const std::wstring& path, std::error_code& error,
                       trust::publisher& signer, const wintrust_api& api = wintrust(),
                       trust::signed_digest* vouched = nullptr);

// The catalog step alone: the catalogs that hold the file's SHA-256 hash
// (where the system can compute one), then those that hold its SHA-1 hash,
// each verified with the hash as its member tag.
bool verify_catalog_trust(HANDLE file, const std::wstring& path, std::error_code& error,
                          trust::publisher& signer, const wintrust_api& api = wintrust(),
                          trust::signed_digest* vouched = nullptr);

}  // namespace splitrun
