#pragma once
// The certificate table of a signed PE file, as Windows' padding check reads
// it: nothing may hide between a signature and the end of its entry.
#include <cstddef>
#include <span>
#include <string>

namespace splitrun::pe {

// Tables larger than this are refused unread; a signature with its chain and
// timestamps is a few kilobytes.
inline constexpr std::size_t max_certificate_table_bytes = 1 << 20;

// Checks the table's entries (WIN_CERTIFICATE: length, revision, type, then
// the data): each entry lies inside the table, entries follow each other at
// 8-byte boundaries up to the table's end, each is a PKCS#7 signature (type
// 2), and the signature fills its entry up to the padding to 8 bytes and no
// further. Empty, or what is wrong.
[[nodiscard]] std::string check_certificate_table(std::span<const std::byte> table);

}  // namespace splitrun::pe
