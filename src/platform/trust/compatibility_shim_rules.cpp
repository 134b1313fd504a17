#include "platform/trust/compatibility_shim_rules.hpp"

namespace splitrun {

std::vector<std::wstring> shim_folders(std::wstring_view windows_folder) {
    while (!windows_folder.empty() && (windows_folder.back() == L'\\' || windows_folder.back() == L'/'))
        windows_folder.remove_suffix(1);
    if (windows_folder.empty()) return {};
    const std::wstring app_patch = std::wstring(windows_folder) + L"\\AppPatch\\";
    return {app_patch + L"AppPatch64\\", app_patch};
}

bool is_microsoft_subject(std::string_view subject) noexcept {
    constexpr std::string_view organisation = "O=Microsoft Corporation";
    while (!subject.empty()) {
        const auto comma = subject.find(", ");
        const std::string_view attribute = subject.substr(0, comma);
        if (attribute == organisation) return true;
        if (comma == std::string_view::npos) break;
        subject.remove_prefix(comma + 2);
    }
    return false;
}

}  // namespace splitrun
