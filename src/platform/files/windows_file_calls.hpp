#pragma once
// The system calls the Windows file layer makes to replace a file, behind an
// interface: the layer's logic (which rename to try, what to do about a
// read-only target, when to flush) is portable and runs natively over a
// simulated system as well, and a test can record the real calls under Wine
// to judge what a power cut at each of them would leave.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files/file_replacement.hpp"

namespace splitrun {

// The few system codes the logic looks at, as Windows numbers them
// (file_io_win.cpp checks them against the system's header).
namespace windows_codes {
inline constexpr std::uint32_t invalid_function = 1;
inline constexpr std::uint32_t access_denied = 5;
inline constexpr std::uint32_t write_fault = 29;
inline constexpr std::uint32_t not_supported = 50;
inline constexpr std::uint32_t file_exists = 80;
inline constexpr std::uint32_t invalid_parameter = 87;
inline constexpr std::uint32_t invalid_name = 123;
inline constexpr std::uint32_t already_exists = 183;
inline constexpr std::uint32_t read_only_attribute = 0x1;
}  // namespace windows_codes

// The flags of a handle's rename, as FILE_RENAME_INFO's first word carries
// them. The classic information class reads only the low byte, as its
// ReplaceIfExists.
namespace rename_flags {
inline constexpr std::uint32_t replace_if_exists = 0x1;
inline constexpr std::uint32_t posix_semantics = 0x2;    // open handles on the target do not stop it
inline constexpr std::uint32_t ignore_read_only = 0x40;  // Windows 10 1809
}  // namespace rename_flags

// Each call returns 0 or the system's code (GetLastError) and does what the
// one Windows call named beside it does.
class windows_file_calls {
public:
    using handle = void*;  // a HANDLE; never INVALID_HANDLE_VALUE once created

    // The absolute, prefixed name every call below is given for `path`
    // (empty when it cannot be made absolute).
    virtual std::wstring system_name(const std::wstring& path) = 0;
    // CreateFileW(GENERIC_WRITE | DELETE, no sharing, CREATE_NEW).
    virtual std::uint32_t create_new(const std::wstring& name, handle& file) = 0;
    // WriteFile of at most 2^32 - 1 bytes.
    virtual std::uint32_t write(handle file, const char* bytes, std::uint32_t count,
                                std::uint32_t& written) = 0;
    // FlushFileBuffers.
    virtual std::uint32_t flush(handle file) = 0;
    // SetFileInformationByHandle with FILE_RENAME_INFO naming `target_name`
    // (a system name), by FileRenameInfoEx when `extended`, else FileRenameInfo.
    virtual std::uint32_t rename(handle file, const std::wstring& target_name, std::uint32_t flags,
                                 bool extended) = 0;
    // SetFileInformationByHandle with FILE_DISPOSITION_INFO: deleted at its close.
    virtual std::uint32_t delete_on_close(handle file) = 0;
    // CloseHandle.
    virtual void close(handle file) noexcept = 0;
    // GetFileAttributesW / SetFileAttributesW / DeleteFileW.
    virtual std::uint32_t attributes(const std::wstring& name, std::uint32_t& attributes) = 0;
    virtual std::uint32_t set_attributes(const std::wstring& name, std::uint32_t attributes) = 0;
    virtual std::uint32_t delete_file(const std::wstring& name) = 0;

protected:
    ~windows_file_calls() = default;
};

// The system's own calls; the Windows build only.
windows_file_calls& system_windows_file_calls() noexcept;

// The Windows file layer's temporaries, made, flushed and renamed through
// `calls`: the system's own in the Windows build (file_io_win.cpp).
class windows_replacement_files final : public replacement_files {
public:
    explicit windows_replacement_files(windows_file_calls& calls) noexcept : calls_(calls) {}
    std::unique_ptr<replacement_temporary> create_temporary(const std::wstring& target,
                                                            const temporary_namer& namer,
                                                            file_error& error) const override;

private:
    windows_file_calls& calls_;
};

}  // namespace splitrun
