// The catalog step of the signature check: a file with no embedded signature
// of its own is trusted when a system catalog that lists its hash verifies.
#include <memory>
#include <new>
#include <string>

#include "platform/system/system_handles.hpp"
#include "platform/system/win_error.hpp"
#include "platform/trust/file_trust.hpp"
#include "platform/trust/trust_steps.hpp"

namespace splitrun {

namespace {

enum class hash_algorithm { sha256, sha1 };

// The catalog administrator of one hash algorithm: the SHA-256 one through
// the functions of Windows 8 and later, the SHA-1 one through those every
// version has (Wine's CryptCATAdminAcquireContext2 is a stub).
bool acquire(const wintrust_api& api, hash_algorithm algorithm, HCATADMIN& admin, std::error_code& error) {
    const BOOL acquired = algorithm == hash_algorithm::sha256
                              ? api.acquire_context2(&admin, nullptr, BCRYPT_SHA256_ALGORITHM, nullptr, 0)
                              : api.acquire_context(&admin, nullptr, 0);
    if (!acquired) error = win_error(GetLastError());
    return acquired != FALSE;
}

// The file's hash as the administrator's catalogs index it, in `hash`; false
// with `error` set when it cannot be had.
bool catalog_hash(const wintrust_api& api, hash_algorithm algorithm, HCATADMIN admin, HANDLE file,
                  std::unique_ptr<BYTE[]>& hash, DWORD& size, std::error_code& error) {
    const auto calculate = [&](BYTE* out) {
        trust::rewind(file);
        return algorithm == hash_algorithm::sha256
                   ? api.calc_hash_from_file_handle2(admin, file, &size, out, 0)
                   : api.calc_hash_from_file_handle(file, &size, out, 0);
    };
    size = 0;
    if (!calculate(nullptr)) {
        const DWORD code = GetLastError();
        if (code != ERROR_INSUFFICIENT_BUFFER) {
            error = win_error(code);
            return false;
        }
    }
    hash.reset(new (std::nothrow) BYTE[size == 0 ? 1 : size]);
    if (!hash) {
        error = win_error(ERROR_OUTOFMEMORY);
        return false;
    }
    if (!calculate(hash.get())) {
        error = win_error(GetLastError());
        return false;
    }
    return true;
}

// A catalog names its members by their hash in upper-case hex digits.
std::wstring member_tag(const BYTE* hash, DWORD size) {
    constexpr wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring tag;
    tag.reserve(2 * std::size_t{size});
    for (DWORD i = 0; i < size; ++i) {
        tag += digits[hash[i] >> 4];
        tag += digits[hash[i] & 0x0F];
    }
    return tag;
}

// The hash a catalog that verified lists for the file, as what it vouches for.
void keep_vouched(hash_algorithm algorithm, const BYTE* hash, DWORD size, trust::signed_digest* vouched) {
    if (vouched == nullptr) return;
    vouched->value.assign(hash, hash + size);
    vouched->algorithm =
        algorithm == hash_algorithm::sha256 ? BCRYPT_SHA256_ALGORITHM : BCRYPT_SHA1_ALGORITHM;
}

bool search_catalogs(const wintrust_api& api, hash_algorithm algorithm, HANDLE file, const std::wstring& path,
                     std::error_code& error, trust::publisher& signer, trust::signed_digest* vouched) {
    HCATADMIN acquired = nullptr;
    std::error_code unavailable;
    if (!acquire(api, algorithm, acquired, unavailable)) {
        // A system without SHA-256 catalogs still has the SHA-1 ones: only
        // their failure is the check's.
        if (algorithm == hash_algorithm::sha1) error = unavailable;
        return false;
    }
    const unique_catalog_admin admin({&api, acquired});
    std::unique_ptr<BYTE[]> hash;
    DWORD size = 0;
    if (!catalog_hash(api, algorithm, acquired, file, hash, size, error)) return false;
    const std::wstring tag = member_tag(hash.get(), size);

    HCATINFO previous = nullptr;
    while (HCATINFO catalog = api.enum_catalog_from_hash(acquired, hash.get(), size, 0, &previous)) {
        previous = catalog;
        CATALOG_INFO info{};
        info.cbStruct = sizeof(CATALOG_INFO);
        if (!api.catalog_info_from_context(catalog, &info, 0)) continue;

        trust::catalog_member_info member{};
        member.cbStruct = sizeof(trust::catalog_member_info);
        member.pcwszCatalogFilePath = info.wszCatalogFile;
        member.pcwszMemberTag = tag.c_str();
        member.pcwszMemberFilePath = path.c_str();
        member.hMemberFile = file;
        member.pbCalculatedFileHash = hash.get();
        member.cbCalculatedFileHash = size;
        // May be null for a SHA-1 hash only; WinTrust needs it to know any other.
        member.hCatAdmin = acquired;
        trust::rewind(file);
        // The signer read here is the catalog's: it vouches for the file's hash.
        const LONG result = trust::verify_and_read_signer(api, trust::choice_catalog, &member, signer);
        if (result == 0) {
            error.clear();
            // Leaving the enumeration early: its current context is ours to release.
            const unique_catalog_context kept({&api, acquired, catalog});
            keep_vouched(algorithm, hash.get(), size, vouched);
            return true;
        }
        trust::record_result(result, error);
    }
    return false;
}

}  // namespace

bool verify_catalog_trust(HANDLE file, const std::wstring& path, std::error_code& error,
                          trust::publisher& signer, const wintrust_api& api, trust::signed_digest* vouched) {
    signer = {};
    if (vouched != nullptr) *vouched = {};
    if (api.error != 0) {
        error = win_error(api.error);
        return false;
    }
    error.clear();
    try {
        if (api.acquire_context2 != nullptr && api.calc_hash_from_file_handle2 != nullptr &&
            search_catalogs(api, hash_algorithm::sha256, file, path, error, signer, vouched))
            return true;
        return search_catalogs(api, hash_algorithm::sha1, file, path, error, signer, vouched);
    } catch (const std::bad_alloc&) {
        error = win_error(ERROR_OUTOFMEMORY);  // no memory for the member tag or the vouched hash
        return false;
    }
}

}  // namespace splitrun
