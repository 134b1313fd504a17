#pragma once
// The system calls the native file layer makes to replace a file, behind an
// interface, so that a test can record them and judge what a power cut at
// each of them would leave.
#include <cstddef>
#include <memory>
#include <string>

#include "platform/files/file_replacement.hpp"

namespace splitrun {

// Each call returns 0 or the errno of its failure and does what the system
// call named beside it does.
class posix_file_calls {
public:
    // open(O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644), then an exclusive
    // flock that a sweep of stale temporaries respects.
    virtual int create_exclusive(const std::string& name, int& file) = 0;
    // write, once: `written` may be less than `count`.
    virtual int write(int file, const char* bytes, std::size_t count, std::size_t& written) = 0;
    // fsync.
    virtual int sync(int file) = 0;
    // rename.
    virtual int rename(const std::string& from, const std::string& to) = 0;
    // fsync of the folder, which makes the renames in it durable.
    virtual int sync_folder(const std::string& folder) = 0;
    // unlink / close.
    virtual int remove(const std::string& name) = 0;
    virtual void close(int file) noexcept = 0;

protected:
    ~posix_file_calls() = default;
};

// The system's own calls.
posix_file_calls& system_posix_file_calls() noexcept;

// The native file layer's temporaries, made, flushed and renamed through `calls`.
class posix_replacement_files final : public replacement_files {
public:
    explicit posix_replacement_files(posix_file_calls& calls) noexcept : calls_(calls) {}
    std::unique_ptr<replacement_temporary> create_temporary(const std::wstring& target,
                                                            const temporary_namer& namer,
                                                            file_error& error) const override;

private:
    posix_file_calls& calls_;
};

}  // namespace splitrun
