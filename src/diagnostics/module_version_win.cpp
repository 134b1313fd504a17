#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>

#include "diagnostics/log_writer.hpp"

namespace splitrun::diagnostics {

namespace {

constexpr DWORD path_capacity = 260;
constexpr DWORD fixed_file_info_signature = 0xFEEF04BDu;

// Any address inside this module names the module: the library's own file, not the executable's.
const char module_anchor = 0;

bool own_module_path(char (&path)[path_capacity]) noexcept {
    HMODULE self = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!::GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&module_anchor), &self)) return false;
    const DWORD length = ::GetModuleFileNameA(self, path, path_capacity);
    return length != 0 && length < path_capacity;
}

}  // namespace

std::string module_version_string() {
    char path[path_capacity] = {};
    if (!own_module_path(path)) return {};
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(path, &ignored);
    if (size == 0) return {};
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]);
    if (!block || !::GetFileVersionInfoA(path, 0, size, block.get())) return {};
    void* fixed_part = nullptr;
    UINT fixed_size = 0;
    char root[] = "\\";
    if (!::VerQueryValueA(block.get(), root, &fixed_part, &fixed_size) || fixed_part == nullptr ||
        fixed_size < sizeof(VS_FIXEDFILEINFO))
        return {};
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed_part);
    if (info->dwSignature != fixed_file_info_signature) return {};
    return format_file_version(info->dwFileVersionMS, info->dwFileVersionLS);
}

}  // namespace splitrun::diagnostics
