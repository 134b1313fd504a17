// The file version of the library's own image, read from its version resource
// in memory: the resource functions of kernel32 only read the image that is
// already mapped, so the log header needs neither version.dll nor the file.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "diagnostics/log_banner.hpp"
#include "diagnostics/log_writer.hpp"

namespace splitrun::diagnostics {

namespace {

constexpr DWORD fixed_file_info_signature = 0xFEEF04BDu;

// The root block of a version resource: its length, the length of its value,
// its type, the key "VS_VERSION_INFO" with its zero, padding to 32 bits, and
// then the value, a VS_FIXEDFILEINFO.
constexpr wchar_t root_key[] = L"VS_VERSION_INFO";
constexpr std::size_t key_offset = 3 * sizeof(WORD);
constexpr std::size_t value_offset = (key_offset + sizeof root_key + 3) & ~std::size_t{3};

// Any address inside this module names the module: the library's own image, not the executable's.
const char module_anchor = 0;

HMODULE own_module() noexcept {
    HMODULE self = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!::GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&module_anchor), &self)) return nullptr;
    return self;
}

// The fixed part of a version resource, or false when the block is not one.
bool fixed_file_info(const unsigned char* block, std::size_t size, VS_FIXEDFILEINFO& info) noexcept {
    if (size < value_offset + sizeof info) return false;
    WORD length = 0;
    WORD value_length = 0;
    std::memcpy(&length, block, sizeof length);
    std::memcpy(&value_length, block + sizeof(WORD), sizeof value_length);
    if (length < value_offset + sizeof info || length > size || value_length < sizeof info) return false;
    if (std::memcmp(block + key_offset, root_key, sizeof root_key) != 0) return false;
    std::memcpy(&info, block + value_offset, sizeof info);
    return info.dwSignature == fixed_file_info_signature;
}

}  // namespace

std::string module_version_string() {
    const HMODULE self = own_module();
    if (self == nullptr) return {};
    HRSRC resource =
        ::FindResourceW(self, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16));  // RT_VERSION
    if (resource == nullptr) return {};
    const DWORD size = ::SizeofResource(self, resource);
    HGLOBAL loaded = ::LoadResource(self, resource);
    const void* block = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    VS_FIXEDFILEINFO info{};
    if (block == nullptr || !fixed_file_info(static_cast<const unsigned char*>(block), size, info)) return {};
    return format_file_version(info.dwFileVersionMS, info.dwFileVersionLS);
}

}  // namespace splitrun::diagnostics
