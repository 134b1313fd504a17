#pragma once
// A file layer's system calls passed on to the calls they wrap (the system's,
// or a simulated system's) and told to a power_cut_disk as they succeed, so
// that a test can cut the power at each of them afterwards.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/files/windows_file_calls.hpp"
#include "support/power_cut_disk.hpp"

namespace splitrun::testing {

// Where the disk learns of flushes from: the calls as they return, or, over
// the system's own calls, the system itself (an interposed system function),
// so that a call that reports a flush it never asked for is found out.
enum class flushes_seen { in_calls, by_system };

// Names reach the disk in UTF-8, as the system names them (prefixed).
class recording_windows_calls final : public windows_file_calls {
public:
    recording_windows_calls(windows_file_calls& calls, power_cut_disk& disk, flushes_seen flushes) noexcept
        : calls_(calls), disk_(disk), flushes_(flushes) {}

    std::wstring system_name(const std::wstring& path) override { return calls_.system_name(path); }
    std::uint32_t create_new(const std::wstring& name, handle& file) override;
    std::uint32_t write(handle file, const char* bytes, std::uint32_t count, std::uint32_t& written) override;
    std::uint32_t flush(handle file) override;
    std::uint32_t rename(handle file, const std::wstring& target_name, std::uint32_t flags,
                         bool extended) override;
    std::uint32_t delete_on_close(handle file) override;
    void close(handle file) noexcept override;
    std::uint32_t attributes(const std::wstring& name, std::uint32_t& attributes) override;
    std::uint32_t set_attributes(const std::wstring& name, std::uint32_t attributes) override;
    std::uint32_t delete_file(const std::wstring& name) override;

    // The system flushed `file`, when it is one of the files made through
    // these calls.
    void system_flushed(handle file);

private:
    struct open_file {
        power_cut_disk::file_id file;
        bool delete_on_close = false;
    };
    windows_file_calls& calls_;
    power_cut_disk& disk_;
    flushes_seen flushes_;
    std::map<handle, open_file> files_;
};

// This platform's file layer over the system's own calls, recorded to a disk
// (recorded_system_files_posix.cpp, recorded_system_files_win.cpp). Its
// flushes are those the system saw: the program's fsync, or its import of
// FlushFileBuffers, is interposed while one of these lives. One at a time.
class recorded_system_files {
public:
    explicit recorded_system_files(power_cut_disk& disk);
    ~recorded_system_files();

    const replacement_files& files() const noexcept;
    // The name the system, and so the disk, knows `path` by.
    std::string disk_name(const std::wstring& path) const;
    // Whether a replacement that returned is on the disk for good, or may
    // still be undone by a cut.
    bool durable_once_written() const noexcept;

private:
    struct parts;
    std::unique_ptr<parts> parts_;
};

}  // namespace splitrun::testing
