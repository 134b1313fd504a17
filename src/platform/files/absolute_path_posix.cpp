#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/files/absolute_path.hpp"

namespace splitrun {

namespace {

// "." components and repeated or trailing separators removed; ".." stays, as
// it depends on links that only the file system can follow.
std::wstring tidy(std::wstring_view path) {
    std::wstring out;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t end = std::min(path.find(L'/', at), path.size());
        const std::wstring_view component = path.substr(at, end - at);
        if (!component.empty() && component != L".") {
            out += L'/';
            out += component;
        }
        at = end + 1;
    }
    return out.empty() ? std::wstring(L"/") : out;
}

}  // namespace

stdext::expected<std::wstring, file_error> resolve_absolute_path(std::wstring_view path) {
    const std::wstring given(path);
    if (given.empty() || given.find(L'\0') != std::wstring::npos)
        return stdext::unexpected(system_file_error(given, ENOENT));
    if (given.front() == L'/') return tidy(given);
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) return stdext::unexpected(system_file_error(given, static_cast<std::uint32_t>(error.value())));
    std::wstring wide_current;
    try {
        wide_current = current.wstring();
    } catch (const std::system_error&) {
        return stdext::unexpected(system_file_error(given, EILSEQ));  // a current folder not in UTF-8
    }
    return tidy(wide_current + L'/' + given);
}

}  // namespace splitrun
