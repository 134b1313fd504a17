#pragma once
// The file calls of a Windows system, simulated in memory, so that the
// Windows file layer's logic runs natively: one folder of files with their
// contents and read-only attributes, and the renames a given Windows
// version offers.
#include <cstdint>
#include <map>
#include <string>

#include "platform/files/windows_file_calls.hpp"

namespace splitrun::testing {

class simulated_windows_files final : public windows_file_calls {
public:
    enum class version {
        current,                 // Windows 10 1809 and later: POSIX renames that ignore a read-only target
        without_read_only_flag,  // Windows 10 1607 to 1803: POSIX renames, stopped by a read-only target
        classic_renames_only,    // Wine, and Windows before 10 1607: no FileRenameInfoEx at all
    };
    explicit simulated_windows_files(version offered) noexcept : version_(offered) {}

    // A file that exists before the calls begin.
    void place(const std::wstring& name, const std::string& content, bool read_only);
    // Every file's content, by name.
    std::map<std::wstring, std::string> files() const;

    std::wstring system_name(const std::wstring& path) override { return path; }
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

private:
    struct stored_file {
        std::string content;
        bool read_only = false;
    };
    struct open_file {
        std::wstring name;
        bool delete_on_close = false;
    };
    open_file* opened(handle file);

    version version_;
    std::map<std::wstring, stored_file> files_;
    std::map<std::uintptr_t, open_file> handles_;
    std::uintptr_t next_handle_ = 0x100;
};

}  // namespace splitrun::testing
