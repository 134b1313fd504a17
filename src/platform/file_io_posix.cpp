// The native build's files, for the portable core's tests: paths are the wide
// strings of the interface, encoded as UTF-8.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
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

struct fd_closer {
    int file;
    ~fd_closer() { ::close(file); }
};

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

file_contents read_whole_file(const std::wstring& path, std::uint64_t max_bytes) {
    file_contents contents;
    const int file = ::open(narrow(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return contents;
    const fd_closer closer{file};
    struct stat status {};
    if (::fstat(file, &status) != 0 || status.st_size < 0) {
        contents.result = read_result::read_failed;
        return contents;
    }
    contents.size = static_cast<std::uint64_t>(status.st_size);
    if (contents.size > max_bytes) {
        contents.result = read_result::too_large;
        return contents;
    }
    contents.bytes.resize(static_cast<std::size_t>(contents.size));
    std::size_t filled = 0;
    // A file that shrinks meanwhile ends early; one that grows is read up to
    // the size it had, which is what the limit was checked against.
    while (filled < contents.bytes.size()) {
        const ssize_t read = ::read(file, contents.bytes.data() + filled, contents.bytes.size() - filled);
        if (read < 0) {
            if (errno == EINTR) continue;
            contents.bytes.clear();
            contents.result = read_result::read_failed;
            return contents;
        }
        if (read == 0) break;
        filled += static_cast<std::size_t>(read);
    }
    contents.bytes.resize(filled);
    contents.result = read_result::read;
    return contents;
}

write_result replace_file_contents(const std::wstring& path, std::string_view content,
                                   const temporary_namer& name_temporary) {
    constexpr unsigned attempts = 16;
    const std::string target = narrow(path);
    std::string temporary;
    int file = -1;
    for (unsigned attempt = 0; attempt < attempts && file < 0; ++attempt) {
        temporary = narrow(name_temporary(path, attempt));
        file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (file < 0 && errno != EEXIST) break;
    }
    if (file < 0) return write_result::open_failed;
    const bool complete = write_all(file, content) && ::fsync(file) == 0;
    const bool closed = ::close(file) == 0;
    if (!complete || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        return write_result::write_failed;
    }
    return write_result::written;
}

unsigned remove_stale_temporaries(const std::wstring& target, std::int64_t min_age_seconds) {
    const auto slash = target.find_last_of(L'/');
    const std::wstring folder = slash == std::wstring::npos ? std::wstring(L".") : target.substr(0, slash);
    const std::wstring target_name = slash == std::wstring::npos ? target : target.substr(slash + 1);
    const std::string folder_name = narrow(folder);
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder_name.c_str()), &::closedir);
    if (!directory) return 0;
    const std::time_t now = std::time(nullptr);
    unsigned removed = 0;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (!is_temporary_of(std::wstring(name.begin(), name.end()), target_name)) continue;
        const std::string full = folder_name + "/" + name;
        struct stat status {};
        if (::lstat(full.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (status.st_mtime > now || now - status.st_mtime < min_age_seconds) continue;
        if (::unlink(full.c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace splitrun
