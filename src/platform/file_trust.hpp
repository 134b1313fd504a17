#pragma once
// Code-signature check of a library file: its embedded signature first, then
// the system's signature catalogs.
#include <windows.h>

#include <string>
#include <system_error>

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
struct catalog_info {
    DWORD cbStruct;
    WCHAR wszCatalogFile[MAX_PATH];
};
static_assert(sizeof(file_info) == 32);
static_assert(sizeof(catalog_member_info) == 72);
static_assert(sizeof(wintrust_data) == 88);
static_assert(sizeof(catalog_info) == 524);

inline constexpr DWORD ui_none = 2;
inline constexpr DWORD revoke_none = 0;
inline constexpr DWORD choice_file = 1;
inline constexpr DWORD choice_catalog = 2;
inline constexpr DWORD state_action_ignore = 0;
inline constexpr DWORD cache_only_url_retrieval = 0x1000;
inline constexpr LONG subject_not_trusted = static_cast<LONG>(0x800B0004);

// The system calls the check makes; tests replace them to reach the catalog
// decisions that Wine cannot produce.
struct trust_calls {
    LONG (*verify_trust)(HWND window, GUID* action, void* data);
    HANDLE (*open_file)(const wchar_t* path);
    void (*close_file)(HANDLE file);
    BOOL (*calc_hash)(HANDLE file, DWORD* size, BYTE* hash, DWORD flags);
    BOOL (*acquire_context)(HANDLE* admin, const GUID* subsystem, DWORD flags);
    HANDLE (*enum_catalog)(HANDLE admin, BYTE* hash, DWORD size, DWORD flags, HANDLE* previous);
    BOOL (*catalog_info_from_context)(HANDLE catalog, catalog_info* info, DWORD flags);
    BOOL (*release_catalog_context)(HANDLE admin, HANDLE catalog, DWORD flags);
    BOOL (*release_context)(HANDLE admin, DWORD flags);
    DWORD (*last_error)();
};

const trust_calls& system_trust_calls() noexcept;

}  // namespace splitrun::trust

namespace splitrun {

// True when the file is trusted. `error` is cleared first and receives the
// Windows failure of the last step that failed; it stays clear when the file
// is simply not trusted. Treat the file as trusted only when the result is
// true and `error` is clear. Never throws for a Windows failure.
bool verify_file_trust(const std::wstring& path, std::error_code& error,
                       const trust::trust_calls& calls = trust::system_trust_calls());

// The catalog step alone.
bool verify_catalog_trust(const std::wstring& path, std::error_code& error,
                          const trust::trust_calls& calls = trust::system_trust_calls());

}  // namespace splitrun
