#include "platform/trust/module_imports.hpp"

#include <algorithm>
#include <cstring>

#include "platform/files/file_identity.hpp"
#include "platform/system/system_library.hpp"
#include "platform/system/wide_text.hpp"
#include "platform/trust/compatibility_shims.hpp"
#include "platform/trust/mapped_image.hpp"

namespace splitrun {

namespace {

std::wstring widen(const std::string& ascii) {
    return {ascii.begin(), ascii.end()};
}

HMODULE module_at(std::uint64_t address) noexcept {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(address)), &module);
    return module;
}

// Empty when the module is its name's file beside the library or in the
// system folder, or a compatibility shim of Windows' (which patches import
// tables of hosts run in a compatibility mode).
std::string judge(HMODULE module, const std::string& import_name, const std::wstring& folder) {
    const std::wstring path = module_file_path(module);
    const auto slash = path.find_last_of(L'\\');
    if (slash != std::wstring::npos && (same_file(path, folder + path.substr(slash + 1)) ||
                                        is_in_system_folder(module) || is_compatibility_shim(module)))
        return {};
    return "Import " + import_name + " comes from " + (path.empty() ? "an unknown file" : to_utf8(path)) +
           ", which is neither beside the library nor the system's";
}

// A delay-loaded import that nothing loaded yet: the module of that name that
// the helper would get now, else the copy beside the library, else the
// system's. Null when there is none.
HMODULE delayed_module(const std::string& name, const std::wstring& folder,
                       std::vector<unique_module>& held) {
    const std::wstring file = widen(name);
    if (HMODULE loaded = GetModuleHandleW(file.c_str())) return loaded;
    const std::wstring beside = folder + file;
    const DWORD attributes = GetFileAttributesW(beside.c_str());
    const bool is_beside =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    unique_module module(is_beside
                             ? LoadLibraryExW(beside.c_str(), nullptr,
                                              LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32)
                             : LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    const HMODULE found = module.get();
    if (module) held.push_back(std::move(module));
    return found;
}

// The modules one import is bound to, each once.
std::string bound_modules(HMODULE library, std::uint32_t image_size, const pe::import_module& import,
                          const std::wstring& folder, std::vector<unique_module>& held,
                          std::vector<HMODULE>& modules) {
    const auto* base = reinterpret_cast<const std::byte*>(library);
    if (!is_readable_image_memory(library, base + import.slots.rva, import.slots.size) ||
        (import.handle_slot != 0 && !is_readable_image_memory(library, base + import.handle_slot, 8)))
        return "The import table of " + import.name + " cannot be read";
    HMODULE handle = nullptr;
    if (import.handle_slot != 0) std::memcpy(&handle, base + import.handle_slot, sizeof handle);
    if (import.delayed && handle == nullptr) handle = delayed_module(import.name, folder, held);
    if (import.delayed && handle == nullptr)
        return "Delay-loaded import " + import.name +
               " is neither beside the library nor in the system folder";
    if (handle != nullptr) modules.push_back(handle);
    for (std::uint32_t at = 0; at < import.slots.size; at += 8) {
        std::uint64_t address = 0;
        std::memcpy(&address, base + import.slots.rva + at, sizeof address);
        const auto start = reinterpret_cast<std::uintptr_t>(library);
        // A delay-load slot not bound yet leads to the library's own stub.
        if (import.delayed && address >= start && address - start < image_size) continue;
        const HMODULE module = module_at(address);
        if (module == nullptr)
            return "Import " + import.name + " is bound to an address outside every module";
        if (std::find(modules.begin(), modules.end(), module) == modules.end()) modules.push_back(module);
    }
    // An import of no function still makes the loader load the module.
    if (modules.empty())
        if (HMODULE named = GetModuleHandleW(widen(import.name).c_str())) modules.push_back(named);
    return {};
}

}  // namespace

std::string check_imports(HMODULE library, std::uint32_t image_size,
                          const std::vector<pe::import_module>& imports, const std::wstring& folder,
                          std::vector<unique_module>& held) {
    for (const pe::import_module& import : imports) {
        std::vector<HMODULE> modules;
        if (std::string problem = bound_modules(library, image_size, import, folder, held, modules);
            !problem.empty())
            return problem;
        for (const HMODULE module : modules)
            if (std::string problem = judge(module, import.name, folder); !problem.empty()) return problem;
    }
    return {};
}

}  // namespace splitrun
