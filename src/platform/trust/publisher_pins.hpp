#pragma once
// The publishers whose signature makes a library trusted, named by the SHA-256
// of their signing key (SubjectPublicKeyInfo), so that a renewed certificate
// with the same key still passes.
#include <string_view>

namespace splitrun {

// The pinned key hashes of the build, 64 lowercase hex digits each, joined
// without separators. Empty: any valid signature is accepted.
std::string_view pinned_publisher_keys() noexcept;

}  // namespace splitrun
