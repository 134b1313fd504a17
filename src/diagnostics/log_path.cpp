#include "diagnostics/log_path.hpp"

#include <cstdio>
#include <cstring>

namespace splitrun::diagnostics {

bool log_path::assign(std::string_view text) noexcept {
    length_ = 0;
    chars_[0] = '\0';
    failed_ = false;
    return append(text);
}

bool log_path::append(std::string_view text) noexcept {
    if (failed_) return false;
    if (text.size() >= log_path_capacity - length_) {
        failed_ = true;
        return false;
    }
    if (!text.empty()) std::memcpy(chars_ + length_, text.data(), text.size());
    length_ += text.size();
    chars_[length_] = '\0';
    return true;
}

void log_path::truncate(std::size_t count) noexcept {
    if (count >= length_) return;
    length_ = count;
    chars_[length_] = '\0';
}

void log_path::adopt_written() noexcept {
    chars_[log_path_capacity - 1] = '\0';
    length_ = std::strlen(chars_);
}

std::string_view file_name_of(std::string_view full_path) noexcept {
    const auto backslash = full_path.rfind('\\');
    return backslash == std::string_view::npos ? full_path : full_path.substr(backslash + 1);
}

namespace {

bool is_drive_root(std::string_view path) noexcept {
    const char letter = path.size() >= 3 ? static_cast<char>(path[0] | 0x20) : '\0';
    return letter >= 'a' && letter <= 'z' && path[1] == ':' && path[2] == '\\';
}

// "server\share\" at the start of the text: two non-empty names, each closed by a backslash.
std::size_t share_length(std::string_view text) noexcept {
    const auto server_end = text.find('\\');
    if (server_end == 0 || server_end == std::string_view::npos) return 0;
    const auto share_end = text.find('\\', server_end + 1);
    if (share_end == server_end + 1 || share_end == std::string_view::npos) return 0;
    return share_end + 1;
}

}  // namespace

std::size_t path_root_length(std::string_view full_path) noexcept {
    constexpr std::string_view long_prefix = "\\\\?\\";
    constexpr std::string_view long_unc_prefix = "\\\\?\\UNC\\";
    constexpr std::string_view unc_prefix = "\\\\";
    if (full_path.starts_with(long_unc_prefix)) {
        const std::size_t share = share_length(full_path.substr(long_unc_prefix.size()));
        return share == 0 ? 0 : long_unc_prefix.size() + share;
    }
    if (full_path.starts_with(long_prefix))
        return is_drive_root(full_path.substr(long_prefix.size())) ? long_prefix.size() + 3 : 0;
    if (full_path.starts_with(unc_prefix)) {
        const std::size_t share = share_length(full_path.substr(unc_prefix.size()));
        return share == 0 ? 0 : unc_prefix.size() + share;
    }
    return is_drive_root(full_path) ? 3 : 0;
}

bool format_run_folder(log_path& run_folder, const log_path& parent, const calendar_time& creation_utc,
                       unsigned long process_id, unsigned attempt) noexcept {
    run_folder.assign({});
    if (!parent.ok()) {
        run_folder.fail();
        return false;
    }
    const int written =
        std::snprintf(run_folder.data(), log_path_capacity, "%s\\%.2d-%.2d-%.2d_%.2d_%.2d_%.2d__%.4lu",
                      parent.c_str(), creation_utc.year, creation_utc.month, creation_utc.day,
                      creation_utc.hour, creation_utc.minute, creation_utc.second, process_id);
    if (written < 0 || static_cast<std::size_t>(written) >= log_path_capacity) {
        run_folder.fail();
        return false;
    }
    run_folder.adopt_written();
    if (attempt == 0) return true;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%u", attempt);
    return run_folder.append(suffix);
}

}  // namespace splitrun::diagnostics
