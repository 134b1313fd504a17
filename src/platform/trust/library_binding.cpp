#include "platform/trust/library_binding.hpp"

#include <algorithm>

#include "platform/system/coded_error.hpp"
#include "platform/trust/trusted_library.hpp"

namespace splitrun {

namespace {

bool is_full_path(const wchar_t* path) noexcept {
    const bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                       path[1] == L':' && path[2] == L'\\';
    return drive || (path[0] == L'\\' && path[1] == L'\\');
}

}  // namespace

HMODULE load_library(const wchar_t* path) noexcept {
    // A full path: the library's own imports come from its folder and the system
    // folder only, never from the host's folder, the current one or PATH. A bare
    // name: the safe default directories, which leave out those two last.
    const DWORD flags = is_full_path(path) ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                                           : LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    return LoadLibraryExW(path, nullptr, flags);
}

unique_module load_and_bind(const wchar_t* path, std::span<const char* const> names,
                            std::span<const std::size_t> order,
                            std::span<library_function> functions) noexcept {
    unique_module module(load_library(path));
    if (!module) return module;
    bool complete = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t index = order.empty() ? i : order[i];
        functions[index] = reinterpret_cast<library_function>(GetProcAddress(module.get(), names[index]));
        complete = complete && functions[index] != nullptr;
    }
    if (!complete) module.reset();
    return module;
}

trusted_modules load_trusted_library(const trusted_load_texts& texts, std::span<const char* const> names,
                                     std::span<const std::size_t> order,
                                     std::span<library_function> functions) {
    // Held open until the module is shown to map it, so the file checked is the file loaded.
    const trusted_library_file trusted =
        open_trusted_library(texts.file_name, texts.untrusted, texts.log_tag);
    trusted_modules loaded;
    loaded.module = load_and_bind(trusted.path.c_str(), names, order, functions);
    if (!loaded.module) {
        log_library_path(texts.log_tag, trusted.path);
        throw coded_error(1, texts.load_failed);
    }
    if (!trusted.accepts(loaded.module.get(), texts.log_tag, loaded.held))
        throw coded_error(1, texts.untrusted);
    return loaded;
}

void process_library::bind(const trusted_load_texts& texts, std::span<const char* const> names,
                           std::span<const std::size_t> order, std::span<library_function> functions) {
    std::lock_guard lock(mutex_);
    if (functions_.empty()) {
        trusted_modules loaded = load_trusted_library(texts, names, order, functions);
        std::vector<library_function> kept(functions.begin(), functions.end());
        // Kept from here to the end of the process: the module, and what was
        // loaded for it beforehand.
        for (unique_module& each : loaded.held) (void)each.release();
        (void)loaded.module.release();
        functions_ = std::move(kept);
        return;
    }
    std::copy(functions_.begin(), functions_.end(), functions.begin());
}

}  // namespace splitrun
