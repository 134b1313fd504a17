#include <windows.h>

#include "platform/files/file_handle.hpp"
#include "platform/files/file_identity.hpp"
#include "platform/system/system_library.hpp"
#include "platform/trust/compatibility_shim_rules.hpp"
#include "platform/trust/compatibility_shims.hpp"
#include "platform/trust/file_trust.hpp"

namespace splitrun {

namespace {

std::wstring windows_folder() {
    std::wstring folder(MAX_PATH, L'\0');
    const UINT length = GetSystemWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0 || length >= folder.size()) return {};
    folder.resize(length);
    return folder;
}

// The file of the module's name in a shim folder, when the module's file is that file.
std::wstring shim_file_of(const std::wstring& module_path) {
    const auto slash = module_path.find_last_of(L'\\');
    if (slash == std::wstring::npos) return {};
    for (const std::wstring& folder : shim_folders(windows_folder())) {
        const std::wstring candidate = folder + module_path.substr(slash + 1);
        if (same_file(module_path, candidate)) return candidate;
    }
    return {};
}

}  // namespace

bool is_compatibility_shim(HMODULE module) noexcept {
    try {
        const std::wstring shim = shim_file_of(module_file_path(module));
        if (shim.empty()) return false;
        const unique_file file = open_for_shared_read(shim.c_str());
        if (!file) return false;
        std::error_code error;
        trust::publisher signer;
        return verify_file_trust(file.get(), shim, error, signer) && !error &&
               is_microsoft_subject(signer.subject);
    } catch (...) {
        return false;  // no memory for the paths: not shown to be the system's
    }
}

}  // namespace splitrun
