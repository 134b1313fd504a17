#include "platform/trust/module_directory.hpp"

#include "platform/system/win_error.hpp"

namespace splitrun {

std::wstring get_module_directory(HMODULE module) {
    constexpr DWORD capacity = 0x7fff;
    std::wstring path(capacity, L'\0');
    const DWORD length = GetModuleFileNameW(module, path.data(), capacity);
    if (length == 0) throw win_system_error(GetLastError(), "GetModuleFileName failed");
    if (length == capacity) {
        const DWORD error = GetLastError();
        if (error != 0) throw win_system_error(error, "GetModuleFileName failed");
    }
    path.resize(length);
    const auto slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos)
        throw win_system_error(ERROR_GEN_FAILURE, "GetModuleFileName returned an unexpected path");
    path.resize(slash + 1);
    path.shrink_to_fit();
    return path;
}

HMODULE this_module() noexcept {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&this_module), &module);
    return module;
}

}  // namespace splitrun
