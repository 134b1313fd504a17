#pragma once
// What the embedded and the catalog steps of the signature check share: one
// WinTrust verification with the signer read from its state, and how a
// result is kept as the check's error.
#include <system_error>

#include "platform/trust/file_trust.hpp"

namespace splitrun::trust {

// Both steps read the file through the handle; a step that stopped midway must
// not leave the next one starting anywhere but at the beginning.
void rewind(HANDLE file) noexcept;

// One verification (`info` is the file_info or catalog_member_info of
// `union_choice`) with its state kept long enough to read the signer into
// `signer` when it succeeds, and for an embedded signature the digest it
// signs into `vouched` (when given), then closed whatever the result.
LONG verify_and_read_signer(const wintrust_api& api, DWORD union_choice, void* info, publisher& signer,
                            signed_digest* vouched = nullptr);

// A verification result that is not plain "not trusted" is kept as the error.
void record_result(LONG result, std::error_code& error);

}  // namespace splitrun::trust
