#include "log_folders.hpp"

#include <system_error>
#include <tuple>

namespace splitrun::log_reader {

namespace fs = std::filesystem;

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

struct run_log {
    std::string start;  // the name's date and time part
    fs::file_time_type written;
    fs::path path;
};

bool later(const run_log& a, const run_log& b) {
    return std::tie(a.start, a.written) > std::tie(b.start, b.written);
}

}  // namespace

bool is_run_folder_name(std::string_view name) {
    constexpr std::string_view shape = "dddd-dd-dd_dd_dd_dd__dddd";
    if (name.size() < shape.size()) return false;
    // A run whose first name was taken already gets "_<n>" after it.
    const std::size_t suffix = name.find('_', shape.size());
    if (suffix != std::string_view::npos) {
        if (suffix + 1 == name.size()) return false;
        for (std::size_t i = suffix + 1; i < name.size(); ++i)
            if (!is_digit(name[i])) return false;
        name = name.substr(0, suffix);
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char expected = i < shape.size() ? shape[i] : 'd';
        if (expected == 'd' ? !is_digit(name[i]) : name[i] != expected) return false;
    }
    return true;
}

std::vector<fs::path> host_log_folders(const std::string& host,
                                       const std::vector<fs::path>& program_data_roots) {
    std::error_code error;
    const fs::path given(host);
    if (fs::is_directory(given, error)) return {given};
    std::vector<fs::path> folders;
    for (const fs::path& root : program_data_roots) folders.push_back(root / "QVLogging" / "CstLogs" / given);
    return folders;
}

std::optional<fs::path> newest_log(const std::vector<fs::path>& host_folders) {
    std::optional<run_log> newest;
    for (const fs::path& folder : host_folders) {
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (!is_run_folder_name(name)) continue;
            const fs::path log = it->path() / log_file_name;
            std::error_code unreadable;
            const fs::file_time_type written = fs::last_write_time(log, unreadable);
            if (unreadable) continue;
            run_log candidate{name.substr(0, name.find("__")), written, log};
            if (!newest || later(candidate, *newest)) newest = std::move(candidate);
        }
    }
    if (!newest) return std::nullopt;
    return newest->path;
}

}  // namespace splitrun::log_reader
