#pragma once
// What of a PE file its Authenticode digest covers. The signature of a file vouches for that digest; a
// buffer read from the file is the signed file when its own digest over these stretches is the one the
// signature holds. Pure computation over the file's bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace splitrun::pe {

// A stretch of a file, by its offset in the file.
struct file_span {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool operator==(const file_span&) const = default;
};

// The stretches of the file that its Authenticode digest covers, in file order: every byte but the
// headers' checksum, the certificate table's directory entry and the certificate table itself. The
// signing tools hash the file this way; an image whose sections leave gaps may be hashed otherwise by
// Windows, and is then refused rather than taken. Empty, or what is malformed (no 64-bit PE image, a
// certificate table outside the file or among the headers).
[[nodiscard]] std::string authenticode_spans(std::span<const std::byte> file, std::vector<file_span>& out);

}  // namespace splitrun::pe
