#pragma once
// Turns the host's enciphered API key (AES-256-CBC, zero initialisation
// vector, PKCS#7 padding, then base64) back into the plain key with CNG and
// Crypt32, both taken from the system folder (platform/system/system_apis.hpp).
// Nothing here throws: every failure is an empty result and a set error, whose
// value the caller reports; a DLL that could not be had reports why.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

#include "events/secret_bytes.hpp"
#include "platform/system/system_handles.hpp"

namespace splitrun {

inline constexpr std::uint32_t aes_key_length = 32;
// BCRYPT_KEY_DATA_BLOB_HEADER followed by the key bytes.
inline constexpr std::uint32_t key_data_blob_length = 12 + aes_key_length;
inline constexpr std::uint32_t status_no_memory = 0xC0000017;

// An imported key and the key object it lives in. Empty: no object, no handle.
class aes_key {
public:
    aes_key() noexcept = default;
    aes_key(secret_bytes object, unique_cng_key handle) noexcept;
    ~aes_key() { reset(); }
    aes_key(aes_key&& other) noexcept { *this = std::move(other); }
    aes_key& operator=(aes_key&& other) noexcept;

    BCRYPT_KEY_HANDLE handle() const noexcept { return handle_.get(); }
    std::uint32_t object_size() const noexcept { return static_cast<std::uint32_t>(object_.size()); }
    bool empty() const noexcept { return !handle_; }
    // Destroys the handle, then wipes and frees the key object.
    void reset() noexcept;

private:
    secret_bytes object_;
    unique_cng_key handle_;
};

// The plain API key, deciphered with the build's AES key.
secret_bytes decrypt_api_key(std::string_view encrypted, std::error_code& error,
                             const bcrypt_api& cng = bcrypt(),
                             const crypt32_api& decoder = crypt32()) noexcept;

// The same with the key given as a CNG key data blob.
secret_bytes decrypt_with_key_blob(const std::uint8_t* blob, std::uint32_t blob_length,
                                   std::string_view encrypted, std::error_code& error,
                                   const bcrypt_api& cng = bcrypt(),
                                   const crypt32_api& decoder = crypt32()) noexcept;

// An AES key from a key data blob; empty on failure (error: the CNG status, or
// in the win_error category why CNG could not be had).
aes_key import_aes_key(const std::uint8_t* blob, std::uint32_t blob_length, std::error_code& error,
                       const bcrypt_api& cng = bcrypt()) noexcept;

// The bytes of standard base64 text without header lines; empty on failure
// (error: the decoder's system error code, or why Crypt32 could not be had).
secret_bytes decode_base64(std::string_view text, std::error_code& error,
                           const crypt32_api& decoder = crypt32()) noexcept;

}  // namespace splitrun
