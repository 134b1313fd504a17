#pragma once
// Whether bytes read from a library file are the file whose signature was verified. WinTrust checks the
// file it reads itself; binding its verdict to the caller's bytes takes their Authenticode digest,
// computed here with CNG, and the digest the verified signature vouches for.
#include <windows.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/trust/file_trust.hpp"

namespace splitrun {

// The digest with CNG's `algorithm` of the pieces one after the other, in `digest`; false when CNG fails.
bool cng_digest(const wchar_t* algorithm, std::span<const std::span<const std::byte>> pieces,
                std::vector<BYTE>& digest) noexcept;

// Empty when the Authenticode digest of the file's bytes is the digest the signature vouches for;
// otherwise why they are not the file that was verified. Throws std::bad_alloc.
[[nodiscard]] std::string compare_with_signed_digest(std::span<const std::byte> file,
                                                     const trust::signed_digest& vouched);

}  // namespace splitrun
