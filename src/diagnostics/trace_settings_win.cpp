#include <share.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "diagnostics/log.hpp"
#include "diagnostics/trace_settings.hpp"

namespace splitrun::diagnostics {

namespace {

constexpr std::size_t path_capacity = 260;
constexpr std::string_view trace_file_name = "dbg_trace.ini";

struct file_closer {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

// Text mode, and nobody may write the file while it is being read.
unique_file open_trace_file(const char* path) noexcept {
    return unique_file(::_fsopen(path, "r", _SH_DENYWR));
}

unique_file open_trace_file_beside_executable() noexcept {
    char path[path_capacity] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, path_capacity);
    if (length == 0 || length >= path_capacity) return nullptr;  // a cut path names some other folder
    char* last_backslash = std::strrchr(path, '\\');
    if (last_backslash == nullptr) return nullptr;
    const std::size_t folder_length = static_cast<std::size_t>(last_backslash - path) + 1;
    if (folder_length + trace_file_name.size() >= path_capacity) return nullptr;
    std::memcpy(path + folder_length, trace_file_name.data(), trace_file_name.size());
    path[folder_length + trace_file_name.size()] = '\0';
    return open_trace_file(path);
}

}  // namespace

trace_settings read_trace_file() noexcept {
    trace_settings settings;
    unique_file file = open_trace_file("\\dbg_trace.ini");
    if (file) {
        settings.trace_file_location = trace_file_location::drive_root;
    } else {
        file = open_trace_file_beside_executable();
        if (!file) return settings;
        settings.trace_file_location = trace_file_location::executable_folder;
    }
    std::FILE* stream = file.get();
    try {
        apply_trace_file(settings, [stream] { return std::fgetc(stream); });
    } catch (...) {
        // The line source holds one pointer and cannot fail to be stored; nothing else throws.
    }
    return settings;
}

constinit std::int32_t trace_level_word = 0;

const trace_settings& get_trace_settings() noexcept {
    static const trace_settings settings = [] {
        const trace_settings read = read_trace_file();
        trace_level_word = read.trace_level;
        return read;
    }();
    return settings;
}

}  // namespace splitrun::diagnostics
