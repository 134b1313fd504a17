#include "diagnostics/log_path.hpp"

#include <cwchar>

namespace splitrun::diagnostics {

bool log_path::assign(std::wstring_view text) noexcept {
    length_ = 0;
    chars_[0] = L'\0';
    failed_ = false;
    return append(text);
}

bool log_path::append(std::wstring_view text) noexcept {
    if (failed_) return false;
    if (text.size() >= log_path_capacity - length_) {
        failed_ = true;
        return false;
    }
    if (!text.empty()) std::wmemcpy(chars_ + length_, text.data(), text.size());
    length_ += text.size();
    chars_[length_] = L'\0';
    return true;
}

void log_path::truncate(std::size_t count) noexcept {
    if (count >= length_) return;
    length_ = count;
    chars_[length_] = L'\0';
}

void log_path::adopt_written() noexcept {
    chars_[log_path_capacity - 1] = L'\0';
    length_ = std::wcslen(chars_);
}

std::wstring_view file_name_of(std::wstring_view full_path) noexcept {
    const auto backslash = full_path.rfind(L'\\');
    return backslash == std::wstring_view::npos ? full_path : full_path.substr(backslash + 1);
}

namespace {

bool is_drive_root(std::wstring_view path) noexcept {
    const wchar_t letter = path.size() >= 3 ? static_cast<wchar_t>(path[0] | 0x20) : L'\0';
    return letter >= L'a' && letter <= L'z' && path[1] == L':' && path[2] == L'\\';
}

// "server\share\" at the start of the text: two non-empty names, each closed by a backslash.
std::size_t share_length(std::wstring_view text) noexcept {
    const auto server_end = text.find(L'\\');
    if (server_end == 0 || server_end == std::wstring_view::npos) return 0;
    const auto share_end = text.find(L'\\', server_end + 1);
    if (share_end == server_end + 1 || share_end == std::wstring_view::npos) return 0;
    return share_end + 1;
}

// At least `digits` decimal digits, with leading zeros: printf's "%.<digits>d".
bool append_number(log_path& path, unsigned long value, int digits) noexcept {
    wchar_t text[24];
    int length = 0;
    do {
        text[length++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (length < digits) text[length++] = L'0';
    for (int i = 0; i < length / 2; ++i) {
        const wchar_t swapped = text[i];
        text[i] = text[length - 1 - i];
        text[length - 1 - i] = swapped;
    }
    return path.append(std::wstring_view(text, static_cast<std::size_t>(length)));
}

unsigned long field(int value) noexcept {
    return value < 0 ? 0 : static_cast<unsigned long>(value);
}

}  // namespace

std::size_t path_root_length(std::wstring_view full_path) noexcept {
    constexpr std::wstring_view long_prefix = L"\\\\?\\";
    constexpr std::wstring_view long_unc_prefix = L"\\\\?\\UNC\\";
    constexpr std::wstring_view unc_prefix = L"\\\\";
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

bool trace_file_beside(log_path& trace_file, std::wstring_view executable) noexcept {
    const auto backslash = executable.rfind(L'\\');
    const bool placed = backslash != std::wstring_view::npos &&
                        trace_file.assign(executable.substr(0, backslash + 1)) &&
                        trace_file.append(trace_file_name);
    if (!placed) trace_file.fail();
    return placed;
}

// "%s\%.2d-%.2d-%.2d_%.2d_%.2d_%.2d__%.4lu", composed piece by piece.
bool format_run_folder(log_path& run_folder, const log_path& parent, const calendar_time& creation_utc,
                       unsigned long process_id, unsigned attempt) noexcept {
    run_folder.assign({});
    if (!parent.ok()) {
        run_folder.fail();
        return false;
    }
    const bool composed =
        run_folder.append(parent.view()) && run_folder.append(L"\\") &&
        append_number(run_folder, field(creation_utc.year), 2) && run_folder.append(L"-") &&
        append_number(run_folder, field(creation_utc.month), 2) && run_folder.append(L"-") &&
        append_number(run_folder, field(creation_utc.day), 2) && run_folder.append(L"_") &&
        append_number(run_folder, field(creation_utc.hour), 2) && run_folder.append(L"_") &&
        append_number(run_folder, field(creation_utc.minute), 2) && run_folder.append(L"_") &&
        append_number(run_folder, field(creation_utc.second), 2) && run_folder.append(L"__") &&
        append_number(run_folder, process_id, 4);
    if (!composed) return false;
    return attempt == 0 || (run_folder.append(L"_") && append_number(run_folder, attempt, 1));
}

}  // namespace splitrun::diagnostics
