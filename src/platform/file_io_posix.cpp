// The native build's files, for the portable core's tests: paths are the wide
// strings of the interface, encoded as UTF-8.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/file_io.hpp"

namespace splitrun {

namespace {

std::string narrow(const std::wstring& path) {
    std::string out;
    for (const wchar_t wide : path) {
        const auto c = static_cast<char32_t>(wide);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool write_all(int file, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(file, content.data(), content.size());
        if (written <= 0) return false;
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::wstring join_path(const std::wstring& folder, std::wstring_view file_name) {
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'/') path += L'/';
    path += file_name;
    return path;
}

std::optional<std::string> read_whole_file(const std::wstring& path) {
    const int file = ::open(narrow(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return std::nullopt;
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t read = ::read(file, buffer, sizeof buffer);
        if (read < 0) {
            ::close(file);
            return std::nullopt;
        }
        if (read == 0) break;
        content.append(buffer, static_cast<std::size_t>(read));
    }
    ::close(file);
    return content;
}

write_result replace_file_contents(const std::wstring& path, std::string_view content) {
    static std::atomic<unsigned> counter{0};
    const std::string target = narrow(path);
    const std::string temporary =
        target + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp";
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0) return write_result::open_failed;
    const bool complete = write_all(file, content) && ::fsync(file) == 0;
    const bool closed = ::close(file) == 0;
    if (!complete || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        return write_result::write_failed;
    }
    return write_result::written;
}

}  // namespace splitrun
