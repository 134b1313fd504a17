#include "events/api_key_decryption.hpp"

#include <array>
#include <cstring>
#include <splitrun/build_settings.hpp>
#include <utility>

#include "events/hex_key.hpp"
#include "platform/system/win_error.hpp"

namespace splitrun {

namespace {

static_assert(
    [] {
        std::array<std::uint8_t, aes_key_length> key{};
        return decode_hex(build_settings::api_key_aes_key_hex, key);
    }(),
    "the API key's AES key must be 64 hex digits");

std::error_code cng_error(NTSTATUS status) noexcept {
    return win_error(static_cast<std::uint32_t>(status));
}

// The decoder's failure as the system reports it. A failure without a code
// must still read as a failure, or an undecodable key would pass as empty.
std::error_code decoder_error() noexcept {
    const DWORD code = GetLastError();
    return {static_cast<int>(code != 0 ? code : ERROR_INVALID_DATA), std::system_category()};
}

}  // namespace

aes_key::aes_key(secret_bytes object, unique_cng_key handle) noexcept
    : object_(std::move(object)), handle_(std::move(handle)) {}

aes_key& aes_key::operator=(aes_key&& other) noexcept {
    // The key lives in its object: the handle goes before the object does.
    if (this != &other) {
        reset();
        object_ = std::move(other.object_);
        handle_ = std::move(other.handle_);
    }
    return *this;
}

void aes_key::reset() noexcept {
    handle_.reset();
    object_.clear();
}

aes_key import_aes_key(const std::uint8_t* blob, std::uint32_t blob_length, std::error_code& error,
                       const bcrypt_api& cng) noexcept {
    error.clear();
    if (cng.error != 0) {
        error = win_error(cng.error);
        return {};
    }
    // The key outlives the provider handle: CNG keeps what the key needs.
    unique_cng_algorithm algorithm;
    NTSTATUS status =
        cng.open_algorithm_provider(algorithm.put(), BCRYPT_AES_ALGORITHM, MS_PRIMITIVE_PROVIDER, 0);
    if (status != 0) {
        error = cng_error(status);
        return {};
    }

    DWORD object_size = 0;
    ULONG written = 0;
    status = cng.get_property(algorithm.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_size),
                              sizeof object_size, &written, 0);
    if (status != 0) {
        error = cng_error(status);
        return {};
    }
    secret_bytes object(object_size);
    if (!object.allocated()) {
        error = win_error(status_no_memory);
        return {};
    }
    unique_cng_key key;
    status = cng.import_key(algorithm.get(), nullptr, BCRYPT_KEY_DATA_BLOB, key.put(), object.data(),
                            object_size, const_cast<PUCHAR>(blob), blob_length, 0);
    if (status != 0) {
        error = cng_error(status);
        return {};
    }
    return aes_key(std::move(object), std::move(key));
}

secret_bytes decode_base64(std::string_view text, std::error_code& error,
                           const crypt32_api& decoder) noexcept {
    error.clear();
    if (decoder.error != 0) {
        error = win_error(decoder.error);
        return {};
    }
    // A length of 0 would make the decoder read up to a NUL that a view need
    // not have; longer text than a 32-bit count cannot be handed over whole.
    if (text.empty() || text.size() > MAXDWORD) {
        error = {ERROR_INVALID_DATA, std::system_category()};
        return {};
    }
    const auto length = static_cast<DWORD>(text.size());
    DWORD size = 0;
    if (!decoder.string_to_binary(text.data(), length, CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                                  nullptr) ||
        size == 0) {
        error = decoder_error();
        return {};
    }
    secret_bytes bytes(size);
    if (!bytes.allocated()) {
        error = {ERROR_NOT_ENOUGH_MEMORY, std::system_category()};
        return {};
    }
    DWORD written = size;
    if (!decoder.string_to_binary(text.data(), length, CRYPT_STRING_BASE64, bytes.data(), &written, nullptr,
                                  nullptr)) {
        error = decoder_error();
        return {};
    }
    return bytes;
}

secret_bytes decrypt_with_key_blob(const std::uint8_t* blob, std::uint32_t blob_length,
                                   std::string_view encrypted, std::error_code& error, const bcrypt_api& cng,
                                   const crypt32_api& decoder) noexcept {
    const aes_key key = import_aes_key(blob, blob_length, error, cng);
    if (error) return {};
    secret_bytes buffer = decode_base64(encrypted, error, decoder);
    if (error) return {};

    // In place, without an initialisation vector: the provider's default
    // chaining (CBC) starts from a zero block.
    const auto size = static_cast<ULONG>(buffer.size());
    ULONG plain_size = 0;
    const NTSTATUS status = cng.decrypt(key.handle(), buffer.data(), size, nullptr, nullptr, 0, buffer.data(),
                                        size, &plain_size, BCRYPT_BLOCK_PADDING);
    if (status != 0) {
        error = cng_error(status);
        return {};
    }
    error.clear();
    buffer.truncate(plain_size);
    return buffer;
}

secret_bytes decrypt_api_key(std::string_view encrypted, std::error_code& error, const bcrypt_api& cng,
                             const crypt32_api& decoder) noexcept {
    secret_bytes blob(key_data_blob_length);
    if (!blob.allocated()) {
        error = win_error(status_no_memory);
        return {};
    }
    const BCRYPT_KEY_DATA_BLOB_HEADER header{BCRYPT_KEY_DATA_BLOB_MAGIC, BCRYPT_KEY_DATA_BLOB_VERSION1,
                                             aes_key_length};
    static_assert(sizeof header + aes_key_length == key_data_blob_length);
    std::memcpy(blob.data(), &header, sizeof header);
    decode_hex(build_settings::api_key_aes_key_hex, std::span(blob.data() + sizeof header, aes_key_length));
    return decrypt_with_key_blob(blob.data(), key_data_blob_length, encrypted, error, cng, decoder);
}

}  // namespace splitrun
