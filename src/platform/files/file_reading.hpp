#pragma once
// A whole-file read's steps run in one place for both platforms (size, limit,
// one buffer, the reading loop); each platform supplies the open file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/files/file_io.hpp"

namespace splitrun {

class file_for_reading {
public:
    virtual ~file_for_reading() = default;
    // The file's size, or the system's failure.
    virtual std::optional<std::uint64_t> size(file_error& error) = 0;
    // Reads up to `count` bytes into `into`: how many (0 at the end of the
    // file), or none with the system's failure.
    virtual std::optional<std::size_t> read_some(char* into, std::size_t count, file_error& error) = 0;
};

struct opened_for_reading {
    std::unique_ptr<file_for_reading> file;
    file_error error;      // why not, when `file` is null
    bool missing = false;  // and whether that was "not found", or no file on a disk
};

// Why something that is not a file on a disk (a pipe, a device, a link to
// one) counts as no file: reading it could block, or never end.
inline constexpr char not_a_disk_file[] = "not a file on a disk (a pipe, a device or a link to one)";

// Opens `path` for reading, sharing reading with others. Only a file on a
// disk opens: anything else is missing, with not_a_disk_file as the reason.
opened_for_reading open_for_reading(const std::wstring& path);

}  // namespace splitrun
