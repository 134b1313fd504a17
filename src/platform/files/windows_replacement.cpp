// How the Windows file layer replaces a file: the temporary is written,
// flushed and renamed onto the target while still open, by the newest rename
// the system offers. Portable: it runs over whatever windows_file_calls it
// is given, the system's in the Windows build.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/files/windows_file_calls.hpp"

namespace splitrun {

namespace {

constexpr std::uint32_t max_chunk = 0x40000000;

// The ways of replacing a file, newest first. With POSIX semantics a target
// that others hold open (shared for deletion, as scanners and indexers hold
// files) is replaced at once; the classic rename is refused while any handle
// is open on it.
enum class rename_way { posix_ignoring_read_only, posix, classic };
constexpr rename_way rename_ways[] = {rename_way::posix_ignoring_read_only, rename_way::posix,
                                      rename_way::classic};

std::uint32_t rename_in_way(windows_file_calls& calls, windows_file_calls::handle file,
                            const std::wstring& target, rename_way way) {
    std::uint32_t flags = rename_flags::replace_if_exists;
    if (way != rename_way::classic) flags |= rename_flags::posix_semantics;
    if (way == rename_way::posix_ignoring_read_only) flags |= rename_flags::ignore_read_only;
    return calls.rename(file, target, flags, way != rename_way::classic);
}

// The answer of a system, or a file system, that does not offer a way:
// Windows before 10 1607 and Wine (invalid parameter), before 1809 for the
// read-only flag, and file systems without POSIX renames (FAT, many shares).
bool is_way_not_offered(std::uint32_t code) noexcept {
    return code == windows_codes::invalid_parameter || code == windows_codes::invalid_function ||
           code == windows_codes::not_supported;
}

// Only the newest way ignores a read-only target; with the others the
// attribute of the file being replaced goes first. It is put back when the
// rename still fails. Access denied when the target is not read-only.
std::uint32_t rename_over_read_only(windows_file_calls& calls, windows_file_calls::handle file,
                                    const std::wstring& target, rename_way way) {
    std::uint32_t attributes = 0;
    if (calls.attributes(target, attributes) != 0 || (attributes & windows_codes::read_only_attribute) == 0 ||
        calls.set_attributes(target, attributes & ~windows_codes::read_only_attribute) != 0)
        return windows_codes::access_denied;
    const std::uint32_t error = rename_in_way(calls, file, target, way);
    if (error != 0) calls.set_attributes(target, attributes);
    return error;
}

// The newest way the system offers: 0, or its reason (the classic way's when
// none is offered).
std::uint32_t rename_replacing(windows_file_calls& calls, windows_file_calls::handle file,
                               const std::wstring& target) {
    std::uint32_t error = windows_codes::not_supported;
    for (const rename_way way : rename_ways) {
        error = rename_in_way(calls, file, target, way);
        if (is_way_not_offered(error) && way != rename_way::classic) continue;
        if (error == windows_codes::access_denied && way != rename_way::posix_ignoring_read_only)
            return rename_over_read_only(calls, file, target, way);
        break;
    }
    return error;
}

// Open for writing and for its rename, and shared with nobody: no sweep can
// delete it while it is open.
class windows_temporary final : public replacement_temporary {
public:
    windows_temporary(windows_file_calls& calls, std::wstring path)
        : calls_(calls), path_(std::move(path)), name_(calls.system_name(path_)) {}
    ~windows_temporary() override {
        if (file_ == nullptr) return;
        const bool deleted = renamed_ || calls_.delete_on_close(file_) == 0;
        calls_.close(file_);
        if (!deleted) calls_.delete_file(name_);
    }

    // 0 once created, else the reason.
    std::uint32_t create() {
        if (name_.empty()) return windows_codes::invalid_name;
        windows_file_calls::handle file = nullptr;
        const std::uint32_t error = calls_.create_new(name_, file);
        if (error == 0) file_ = file;
        return error;
    }

    const std::wstring& path() const noexcept override { return path_; }

    std::optional<file_error> flush() override {
        if (const auto& failure = drain()) return failure;
        if (const std::uint32_t error = calls_.flush(file_); error != 0)
            return system_file_error(path_, error);
        return std::nullopt;
    }

    std::optional<file_error> rename_onto(const std::wstring& target) override {
        const std::wstring target_name = calls_.system_name(target);
        if (target_name.empty()) return system_file_error(target, windows_codes::invalid_name);
        if (const std::uint32_t error = rename_replacing(calls_, file_, target_name); error != 0)
            return system_file_error(target, error);
        renamed_ = true;
        return std::nullopt;
    }

private:
    std::optional<file_error> write_out(std::string_view bytes) override {
        while (!bytes.empty()) {
            const auto chunk =
                bytes.size() > max_chunk ? max_chunk : static_cast<std::uint32_t>(bytes.size());
            std::uint32_t written = 0;
            if (const std::uint32_t error = calls_.write(file_, bytes.data(), chunk, written); error != 0)
                return system_file_error(path_, error);
            if (written == 0) return system_file_error(path_, windows_codes::write_fault);
            bytes.remove_prefix(written);
        }
        return std::nullopt;
    }

    windows_file_calls& calls_;
    std::wstring path_;
    std::wstring name_;  // the system's name for it
    windows_file_calls::handle file_ = nullptr;
    bool renamed_ = false;
};

}  // namespace

std::unique_ptr<replacement_temporary> windows_replacement_files::create_temporary(
    const std::wstring& target, const temporary_namer& namer, file_error& error) const {
    constexpr unsigned attempts = 16;
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        auto temporary = std::make_unique<windows_temporary>(calls_, namer(target, attempt));
        const std::uint32_t code = temporary->create();
        if (code == 0) return temporary;
        error = system_file_error(temporary->path(), code);
        if (code != windows_codes::file_exists && code != windows_codes::already_exists) break;
    }
    return nullptr;
}

}  // namespace splitrun
