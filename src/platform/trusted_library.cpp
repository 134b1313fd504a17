#include "platform/trusted_library.hpp"

// psapi.h's names map to the kernel32 exports from version 2 on: no psapi.dll.
#define PSAPI_VERSION 2
#include <psapi.h>

#include <cstring>
#include <system_error>

#include "diagnostics/log.hpp"
#include "platform/coded_error.hpp"
#include "platform/module_directory.hpp"
#include "platform/publisher_pins.hpp"
#include "platform/wide_text.hpp"

namespace splitrun {

namespace {

constexpr std::size_t key_hash_digits = 64;
constexpr DWORD long_path_capacity = 0x8000;

// The final path of an open file in the form the flags ask for, or empty.
std::wstring final_path(HANDLE file, DWORD flags) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), flags);
    if (length >= path.size() && length < long_path_capacity) {
        path.resize(length);
        length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), flags);
    }
    if (length == 0 || length >= path.size()) return {};
    path.resize(length);
    return path;
}

// "\\?\C:\dir\x.dll" as "C:\dir\x.dll", "\\?\UNC\host\share\x.dll" as
// "\\host\share\x.dll": the form under which the host, too, names a module, so
// that a module the host loaded from the same file is the one found. Other
// forms, and paths too long for the plain form, keep their prefix.
std::wstring loadable_path(const std::wstring& final) {
    constexpr std::wstring_view prefix = L"\\\\?\\";
    constexpr std::wstring_view unc = L"\\\\?\\UNC\\";
    const std::wstring_view path = final;
    if (path.size() >= MAX_PATH) return final;
    if (path.starts_with(unc)) return L"\\\\" + std::wstring(path.substr(unc.size()));
    if (path.starts_with(prefix) && path.size() > prefix.size() + 2 && path[prefix.size() + 1] == L':')
        return std::wstring(path.substr(prefix.size()));
    return final;
}

bool same_name(const std::wstring& a, const std::wstring& b) noexcept {
    return !a.empty() && a.size() == b.size() &&
           CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// The name of the file that the module's image was mapped from, as the
// memory manager keeps it.
std::wstring mapped_file_name(HMODULE module) {
    std::wstring name(long_path_capacity, L'\0');
    const DWORD length =
        GetMappedFileNameW(GetCurrentProcess(), module, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0 || length >= name.size()) return {};
    name.resize(length);
    return name;
}

// What tells one file from another on a machine: the volume and the file's id there.
struct file_identity {
    ULONGLONG volume = 0;
    FILE_ID_128 id{};
};

bool identity_of(HANDLE file, file_identity& identity) noexcept {
    FILE_ID_INFO info{};
    if (GetFileInformationByHandleEx(file, FileIdInfo, &info, sizeof info)) {
        identity.volume = info.VolumeSerialNumber;
        identity.id = info.FileId;
        return true;
    }
    // File systems without 128-bit ids: the 64-bit index.
    BY_HANDLE_FILE_INFORMATION basic{};
    if (!GetFileInformationByHandle(file, &basic)) return false;
    identity = {};
    identity.volume = basic.dwVolumeSerialNumber;
    const ULONGLONG index = (ULONGLONG{basic.nFileIndexHigh} << 32) | basic.nFileIndexLow;
    std::memcpy(identity.id.Identifier, &index, sizeof index);
    return true;
}

// True when `path`, opened now, is the open file.
bool leads_to(const std::wstring& path, HANDLE file) noexcept {
    file_identity expected;
    if (!identity_of(file, expected)) return false;
    const unique_file other = open_for_shared_read(path.c_str());
    if (!other) return false;
    file_identity found;
    return identity_of(other.get(), found) && found.volume == expected.volume &&
           std::memcmp(&found.id, &expected.id, sizeof found.id) == 0;
}

// True when the module's image was mapped from the open file. Windows names a
// mapping by its device path ("\Device\HarddiskVolume3\..."), which no other
// file can hold while ours is open and cannot be renamed: the name must be that
// of the open file. Wine names it by the drive in NT form ("\??\C:\..."), and
// its names of open files can be another file's (see open_trusted_library):
// there the name must match and also lead to the open file.
bool maps_open_file(HMODULE module, HANDLE file) {
    const std::wstring mapped = mapped_file_name(module);
    if (mapped.empty()) return false;
    if (same_name(mapped, final_path(file, FILE_NAME_NORMALIZED | VOLUME_NAME_NT))) return true;
    constexpr std::wstring_view nt_drive = L"\\??\\";
    const std::wstring dos = final_path(file, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (!mapped.starts_with(nt_drive) || !dos.starts_with(L"\\\\?\\") ||
        !same_name(mapped, std::wstring(nt_drive) + dos.substr(4)))
        return false;
    return leads_to(L"\\\\?\\" + mapped.substr(nt_drive.size()), file);
}

file_handle open_logged(const std::wstring& path, const char* log_tag) {
    try {
        return file_handle(path);
    } catch (...) {
        log_library_path(log_tag, path);
        throw;
    }
}

}  // namespace

bool is_pinned_publisher(std::string_view key_sha256, std::string_view pinned_keys) noexcept {
    if (pinned_keys.empty()) return true;
    if (key_sha256.size() != key_hash_digits) return false;
    for (std::size_t at = 0; at + key_hash_digits <= pinned_keys.size(); at += key_hash_digits)
        if (pinned_keys.substr(at, key_hash_digits) == key_sha256) return true;
    return false;
}

void log_library_path(const char* log_tag, const std::wstring& path) noexcept {
    try {
        diagnostics::log_message(log_tag, "Library file tried: {}", to_utf8(path));
    } catch (...) {
        // No memory for the path's text: the failure itself is still reported.
    }
}

bool trusted_library_file::is_mapped_by(HMODULE module, const char* log_tag) const noexcept {
    bool same = false;
    try {
        same = maps_open_file(module, file.get());
    } catch (...) {
        same = false;  // no memory for the names: not shown to be the same file
    }
    if (!same) {
        diagnostics::log_message(log_tag, "The loaded module is not the file that was checked");
        log_library_path(log_tag, path);
    }
    return same;
}

trusted_library_file open_trusted_library(const wchar_t* file_name, const char* untrusted_message,
                                          const char* log_tag) {
    return open_trusted_library(get_module_directory(this_module()), file_name, untrusted_message, log_tag,
                                pinned_publisher_keys());
}

trusted_library_file open_trusted_library(const std::wstring& folder, const wchar_t* file_name,
                                          const char* untrusted_message, const char* log_tag,
                                          std::string_view pinned_keys, const wintrust_api& api) {
    const std::wstring looked_up = folder + file_name;
    trusted_library_file trusted{looked_up, open_logged(looked_up, log_tag), {}};
    const auto refuse = [&] {
        log_library_path(log_tag, trusted.path);
        return coded_error(1, untrusted_message);
    };

    // The checks and the load go by the open file, not by the name looked up,
    // which a link switched meanwhile would send elsewhere.
    const std::wstring final = final_path(trusted.file.get(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (final.empty()) throw refuse();
    trusted.path = loadable_path(final);
    // The final path reported for an open file need not be its own: Wine can
    // report another file's when a link on the way is switched meanwhile. The
    // path to load must lead to the open file now.
    if (!leads_to(trusted.path, trusted.file.get())) {
        diagnostics::log_message(log_tag, "The path to load does not lead to the file that was opened");
        throw refuse();
    }

    std::error_code error;
    if (!verify_file_trust(trusted.file.get(), final, error, trusted.signer, api) || error) throw refuse();
    if (!is_pinned_publisher(trusted.signer.key_sha256, pinned_keys)) {
        diagnostics::log_message(log_tag, "Signer is not a pinned publisher: subject \"{}\", key SHA-256 {}",
                                 trusted.signer.subject,
                                 trusted.signer.key_sha256.empty() ? "unknown" : trusted.signer.key_sha256);
        throw refuse();
    }
    return trusted;
}

}  // namespace splitrun
