// The native build's files, for the portable core's tests: paths are the wide
// strings of the interface, encoded as UTF-8.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "platform/files/file_io.hpp"
#include "platform/files/file_reading.hpp"
#include "platform/files/file_replacement.hpp"
#include "platform/files/posix_file_calls.hpp"
#include "platform/system/wide_text.hpp"

namespace splitrun {

namespace {

class descriptor {
public:
    explicit descriptor(int file) noexcept : file_(file) {}
    ~descriptor() {
        if (file_ >= 0) ::close(file_);
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const noexcept { return file_; }

private:
    int file_;
};

std::string system_name(const std::wstring& path) {
    return to_utf8(path);
}

bool is_missing(int code) noexcept {
    return code == ENOENT || code == ENOTDIR;
}

std::string folder_of(const std::string& target) {
    const auto slash = target.find_last_of('/');
    return slash == std::string::npos ? "." : target.substr(0, slash + 1);
}

int failed_call() noexcept {
    return errno;
}

// Each call as the interface names it, and nothing more: the logic is the
// temporary's below.
class system_calls final : public posix_file_calls {
public:
    int create_exclusive(const std::string& name, int& file) override {
        const int created = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (created < 0) return failed_call();
        ::flock(created, LOCK_EX);
        file = created;
        return 0;
    }
    int write(int file, const char* bytes, std::size_t count, std::size_t& written) override {
        for (;;) {
            const ssize_t done = ::write(file, bytes, count);
            if (done >= 0) {
                written = static_cast<std::size_t>(done);
                return 0;
            }
            if (errno != EINTR) return failed_call();
        }
    }
    int sync(int file) override { return ::fsync(file) == 0 ? 0 : failed_call(); }
    int rename(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : failed_call();
    }
    int sync_folder(const std::string& folder) override {
        const descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.get() < 0) return failed_call();
        return ::fsync(directory.get()) == 0 ? 0 : failed_call();
    }
    int remove(const std::string& name) override { return ::unlink(name.c_str()) == 0 ? 0 : failed_call(); }
    void close(int file) noexcept override { ::close(file); }
};

// Locked from its creation until its descriptor closes: the sweep passes over
// a locked temporary, however old it looks.
class posix_temporary final : public replacement_temporary {
public:
    posix_temporary(posix_file_calls& calls, std::wstring path)
        : calls_(calls), path_(std::move(path)), name_(system_name(path_)) {}
    ~posix_temporary() override {
        if (file_ < 0) return;
        if (!renamed_) calls_.remove(name_);
        calls_.close(file_);
    }

    // 0 once created, else the reason.
    int create() { return calls_.create_exclusive(name_, file_); }

    const std::wstring& path() const noexcept override { return path_; }

    std::optional<file_error> flush() override {
        if (const auto& failure = drain()) return failure;
        if (const int error = calls_.sync(file_); error != 0) return system_file_error(path_, error);
        return std::nullopt;
    }

    std::optional<file_error> rename_onto(const std::wstring& target) override {
        const std::string target_name = system_name(target);
        if (const int error = calls_.rename(name_, target_name); error != 0)
            return system_file_error(target, static_cast<std::uint32_t>(error));
        renamed_ = true;
        // Makes the rename itself durable; a file system that cannot flush a
        // folder still has the new file in place, so that is no failure of
        // the write.
        calls_.sync_folder(folder_of(target_name));
        return std::nullopt;
    }

private:
    std::optional<file_error> write_out(std::string_view bytes) override {
        while (!bytes.empty()) {
            std::size_t written = 0;
            if (const int error = calls_.write(file_, bytes.data(), bytes.size(), written); error != 0)
                return system_file_error(path_, static_cast<std::uint32_t>(error));
            if (written == 0) return system_file_error(path_, EIO);
            bytes.remove_prefix(written);
        }
        return std::nullopt;
    }

    posix_file_calls& calls_;
    std::wstring path_;
    std::string name_;
    int file_ = -1;
    bool renamed_ = false;
};

// Removes the temporary `name` when it is old enough and no write holds it.
bool remove_if_stale(const std::string& name, std::time_t now, std::int64_t min_age_seconds) {
    const descriptor file(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return false;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    if (status.st_mtime > now || now - status.st_mtime < min_age_seconds) return false;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
    // Still the file that was checked, not one renamed into its place meanwhile.
    struct stat named {};
    if (::lstat(name.c_str(), &named) != 0 || named.st_ino != status.st_ino || named.st_dev != status.st_dev)
        return false;
    return ::unlink(name.c_str()) == 0;
}

}  // namespace

std::wstring join_path(const std::wstring& folder, std::wstring_view file_name) {
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'/') path += L'/';
    path += file_name;
    return path;
}

std::optional<file_stamp> stamp_of(const std::wstring& path) {
    struct stat status {};
    if (::stat(system_name(path).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const std::int64_t nanoseconds =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    return file_stamp{static_cast<std::uint64_t>(status.st_size), nanoseconds};
}

namespace {

class posix_file_for_reading final : public file_for_reading {
public:
    posix_file_for_reading(int file, std::wstring path) noexcept : file_(file), path_(std::move(path)) {}

    std::optional<std::uint64_t> size(file_error& error) override {
        struct stat status {};
        if (::fstat(file_.get(), &status) == 0 && status.st_size >= 0)
            return static_cast<std::uint64_t>(status.st_size);
        error = last_file_error(path_);
        return std::nullopt;
    }
    std::optional<std::size_t> read_some(char* into, std::size_t count, file_error& error) override {
        for (;;) {
            const ssize_t read = ::read(file_.get(), into, count);
            if (read >= 0) return static_cast<std::size_t>(read);
            if (errno == EINTR) continue;
            error = last_file_error(path_);
            return std::nullopt;
        }
    }

private:
    descriptor file_;
    std::wstring path_;
};

}  // namespace

opened_for_reading open_for_reading(const std::wstring& path) {
    opened_for_reading opened;
    // Not blocking: opening a FIFO would wait for a writer. Reads of a regular
    // file do not heed the flag.
    const int file = ::open(system_name(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) {
        opened.error = last_file_error(path);
        opened.missing = is_missing(static_cast<int>(opened.error.code));
        return opened;
    }
    // A folder in the file's place is there, as Windows' refusal to open one
    // as a file says too; a pipe or a device is no file.
    struct stat status {};
    const bool inspected = ::fstat(file, &status) == 0;
    if (!inspected || !S_ISREG(status.st_mode)) {
        opened.error = !inspected ? last_file_error(path)
                       : S_ISDIR(status.st_mode)
                           ? system_file_error(path, EISDIR)
                           : file_error{path, static_cast<std::uint32_t>(EINVAL), not_a_disk_file};
        opened.missing = inspected && !S_ISDIR(status.st_mode);
        ::close(file);
        return opened;
    }
    opened.file = std::make_unique<posix_file_for_reading>(file, path);
    return opened;
}

posix_file_calls& system_posix_file_calls() noexcept {
    static system_calls calls;
    return calls;
}

std::unique_ptr<replacement_temporary> posix_replacement_files::create_temporary(const std::wstring& target,
                                                                                 const temporary_namer& namer,
                                                                                 file_error& error) const {
    constexpr unsigned attempts = 16;
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        auto temporary = std::make_unique<posix_temporary>(calls_, namer(target, attempt));
        const int code = temporary->create();
        if (code == 0) return temporary;
        error = system_file_error(temporary->path(), static_cast<std::uint32_t>(code));
        if (code != EEXIST) break;
    }
    return nullptr;
}

const replacement_files& platform_replacement_files() noexcept {
    static const posix_replacement_files files(system_posix_file_calls());
    return files;
}

unsigned remove_stale_temporaries(const std::wstring& target, std::int64_t min_age_seconds) {
    const auto slash = target.find_last_of(L'/');
    const std::wstring folder = slash == std::wstring::npos ? std::wstring(L".") : target.substr(0, slash);
    const std::wstring target_name = slash == std::wstring::npos ? target : target.substr(slash + 1);
    const std::string folder_name = system_name(folder);
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder_name.c_str()), &::closedir);
    if (!directory) return 0;
    const std::time_t now = std::time(nullptr);
    unsigned removed = 0;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (!is_temporary_of(std::wstring(name.begin(), name.end()), target_name)) continue;
        const std::string full = folder_name + "/" + name;
        if (remove_if_stale(full, now, min_age_seconds)) ++removed;
    }
    return removed;
}

bool is_missing_folder(const file_error& error) noexcept {
    return error.code == ENOENT;
}

namespace {

// `named` is the caller's name of the deepest folder, which a failure names.
std::optional<file_error> make_folder_chain(const std::string& folder, const std::wstring& named) {
    if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return std::nullopt;
    const int code = errno;
    const auto slash = folder.find_last_of('/');
    if (code != ENOENT || slash == std::string::npos || slash == 0)
        return system_file_error(named, static_cast<std::uint32_t>(code));
    if (auto failure = make_folder_chain(folder.substr(0, slash), named)) return failure;
    if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return std::nullopt;
    return system_file_error(named, static_cast<std::uint32_t>(errno));
}

}  // namespace

std::optional<file_error> make_folders(const std::wstring& folder) {
    std::string name = system_name(folder);
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return make_folder_chain(name, folder);
}

}  // namespace splitrun
