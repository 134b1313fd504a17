#include "platform/file_trust.hpp"

#include <mscat.h>
#include <softpub.h>
#include <wintrust.h>

#include <memory>
#include <new>

#include "platform/file_handle.hpp"
#include "platform/win_error.hpp"

namespace splitrun {

namespace trust {

const trust_calls& system_trust_calls() noexcept {
    static const trust_calls calls = {
        [](HWND window, GUID* action, void* data) { return WinVerifyTrust(window, action, data); },
        [](const wchar_t* path) { return open_for_shared_read(path); },
        [](HANDLE file) { CloseHandle(file); },
        [](HANDLE file, DWORD* size, BYTE* hash, DWORD flags) {
            return CryptCATAdminCalcHashFromFileHandle(file, size, hash, flags);
        },
        [](HANDLE* admin, const GUID* subsystem, DWORD flags) {
            return CryptCATAdminAcquireContext(admin, subsystem, flags);
        },
        [](HANDLE admin, BYTE* hash, DWORD size, DWORD flags, HANDLE* previous) {
            return static_cast<HANDLE>(CryptCATAdminEnumCatalogFromHash(admin, hash, size, flags, previous));
        },
        [](HANDLE catalog, catalog_info* info, DWORD flags) {
            return CryptCATCatalogInfoFromContext(catalog, reinterpret_cast<CATALOG_INFO*>(info), flags);
        },
        [](HANDLE admin, HANDLE catalog, DWORD flags) {
            return CryptCATAdminReleaseCatalogContext(admin, catalog, flags);
        },
        [](HANDLE admin, DWORD flags) { return CryptCATAdminReleaseContext(admin, flags); },
        []() { return GetLastError(); },
    };
    return calls;
}

}  // namespace trust

namespace {

GUID generic_verify_v2() {
    return {0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};
}

trust::wintrust_data trust_request(DWORD union_choice, void* info) {
    trust::wintrust_data data{};
    data.cbStruct = sizeof(trust::wintrust_data);
    data.dwUIChoice = trust::ui_none;
    data.fdwRevocationChecks = trust::revoke_none;
    data.dwUnionChoice = union_choice;
    data.pInfo = info;
    data.dwStateAction = trust::state_action_ignore;
    data.dwProvFlags = trust::cache_only_url_retrieval;
    return data;
}

// A verification result that is not plain "not trusted" is kept as the error.
void record_result(LONG result, std::error_code& error) {
    if (result == trust::subject_not_trusted)
        error.clear();
    else
        error = win_error(static_cast<std::uint32_t>(result));
}

// Owns what the catalog step opens, whichever way it returns.
struct catalog_resources {
    explicit catalog_resources(const trust::trust_calls& c) : calls(c) {}
    catalog_resources(const catalog_resources&) = delete;
    catalog_resources& operator=(const catalog_resources&) = delete;

    const trust::trust_calls& calls;
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE admin = nullptr;
    std::unique_ptr<BYTE[]> hash;

    ~catalog_resources() {
        if (admin != nullptr) calls.release_context(admin, 0);
        if (file != INVALID_HANDLE_VALUE) calls.close_file(file);
    }
};

}  // namespace

bool verify_file_trust(const std::wstring& path, std::error_code& error, const trust::trust_calls& calls) {
    error.clear();
    trust::file_info file{};
    file.cbStruct = sizeof(trust::file_info);
    file.pcwszFilePath = path.c_str();
    trust::wintrust_data data = trust_request(trust::choice_file, &file);
    GUID action = generic_verify_v2();
    const LONG result = calls.verify_trust(nullptr, &action, &data);
    if (result == 0) return true;
    record_result(result, error);
    return verify_catalog_trust(path, error, calls);
}

bool verify_catalog_trust(const std::wstring& path, std::error_code& error, const trust::trust_calls& calls) {
    catalog_resources owned(calls);
    owned.file = calls.open_file(path.c_str());
    if (owned.file == INVALID_HANDLE_VALUE) {
        error = win_error(calls.last_error());
        return false;
    }

    error.clear();
    DWORD size = 0;
    if (!calls.calc_hash(owned.file, &size, nullptr, 0)) {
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
    if (!calls.calc_hash(owned.file, &size, owned.hash.get(), 0)) {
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
        member.hMemberFile = owned.file;
        member.pbCalculatedFileHash = owned.hash.get();
        member.cbCalculatedFileHash = size;
        trust::wintrust_data data = trust_request(trust::choice_catalog, &member);
        GUID action = generic_verify_v2();
        const LONG result = calls.verify_trust(nullptr, &action, &data);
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
