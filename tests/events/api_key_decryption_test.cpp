// The API key decryption with the system's CNG and Crypt32, against keys
// enciphered at build time by the host guide's openssl recipe.
#include "events/api_key_decryption.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <splitrun/build_settings.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "events/hex_key.hpp"
#include "platform/system/win_error.hpp"
#include "support/secret_memory_check.hpp"
#include "test_ciphertexts.hpp"

namespace {

using splitrun::decode_base64;
using splitrun::decrypt_api_key;
using splitrun::decrypt_with_key_blob;
using splitrun::import_aes_key;
namespace data = splitrun::testing;

// STATUS_INVALID_BUFFER_SIZE: input that is not a whole number of blocks.
constexpr std::uint32_t status_invalid_buffer_size = 0xC0000206;

std::vector<std::uint8_t> key_blob(const char* hex) {
    std::vector<std::uint8_t> blob(splitrun::key_data_blob_length);
    const BCRYPT_KEY_DATA_BLOB_HEADER header{BCRYPT_KEY_DATA_BLOB_MAGIC, BCRYPT_KEY_DATA_BLOB_VERSION1,
                                             splitrun::aes_key_length};
    std::memcpy(blob.data(), &header, sizeof header);
    if (!splitrun::decode_hex(hex, std::span(blob.data() + sizeof header, splitrun::aes_key_length)))
        throw std::invalid_argument("not a 64-digit hex key");
    return blob;
}

// What BCryptDecrypt itself says of a ciphertext under the build key, by
// direct calls: the status for bad padding differs between systems.
NTSTATUS direct_decrypt_status(const std::vector<std::uint8_t>& blob, std::string_view base64) {
    std::error_code error;
    auto bytes = decode_base64(base64, error);
    if (error) throw std::runtime_error("not base64");
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0) != 0 ||
        BCryptImportKey(algorithm, nullptr, BCRYPT_KEY_DATA_BLOB, &key, nullptr, 0,
                        const_cast<PUCHAR>(blob.data()), static_cast<ULONG>(blob.size()), 0) != 0)
        throw std::runtime_error("no AES key");
    std::vector<std::uint8_t> output(bytes.size());
    ULONG written = 0;
    const NTSTATUS status =
        BCryptDecrypt(key, bytes.data(), static_cast<ULONG>(bytes.size()), nullptr, nullptr, 0, output.data(),
                      static_cast<ULONG>(output.size()), &written, BCRYPT_BLOCK_PADDING);
    BCryptDestroyKey(key);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return status;
}

TEST(api_key_decryption, keys_made_by_the_recipe_come_back_exactly) {
    for (const auto& key : data::recipe_keys) {
        SCOPED_TRACE(key.length);
        std::error_code error = splitrun::win_error(1);  // cleared by a success
        const splitrun::secret_bytes plain = decrypt_api_key(key.base64, error);
        EXPECT_EQ(error.value(), 0);
        EXPECT_EQ(plain.view(), std::string_view(key.plain, key.length));
        ASSERT_TRUE(plain.allocated());
        EXPECT_EQ(plain.c_str()[plain.size()], '\0');  // handed on as text
    }
}

// The AES key's blob and object and the deciphered buffer go back wiped,
// whether the key comes out or not.
TEST(api_key_decryption, every_buffer_of_key_material_goes_back_wiped) {
    namespace secret_memory = splitrun::testing::secret_memory;
    const struct {
        const char* what;
        const char* base64;
        bool deciphered;
    } cases[] = {
        {"a key", data::recipe_keys[0].base64, true},
        {"bad padding", data::bad_padding_ciphertext, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const secret_memory::census before = secret_memory::taken();
        {
            std::error_code error;
            const splitrun::secret_bytes plain = decrypt_api_key(c.base64, error);
            EXPECT_EQ(!error, c.deciphered);
        }
        const secret_memory::census after = secret_memory::taken();
        EXPECT_EQ(after.given_back - before.given_back, 3u);  // the blob, the key object, the buffer
        EXPECT_EQ(after.unwiped, before.unwiped);
        EXPECT_EQ(after.held, before.held);
    }
}

TEST(api_key_decryption, padding_makes_the_ciphertext_a_whole_number_of_blocks) {
    for (const auto& key : data::recipe_keys) {
        SCOPED_TRACE(key.length);
        std::error_code error;
        const auto ciphertext = decode_base64(key.base64, error);
        ASSERT_FALSE(error);
        // A key of 16 bytes gets a whole block of padding.
        EXPECT_EQ(ciphertext.size(), (key.length / 16 + 1) * 16);
    }
}

TEST(api_key_decryption, text_that_is_not_base64_fails_in_the_decoder) {
    for (const char* text : {"not base64 at all!", "****", "QUJD\x01"}) {
        SCOPED_TRACE(text);
        std::error_code decoder_error;
        EXPECT_FALSE(decode_base64(text, decoder_error).allocated());
        ASSERT_NE(decoder_error.value(), 0);

        std::error_code error;
        EXPECT_EQ(decrypt_api_key(text, error).view(), "");
        // The system's code of the decoder, in the system category: the
        // decryption, which would report an NTSTATUS of win_error, never ran.
        EXPECT_EQ(error, decoder_error);
        EXPECT_EQ(error.category(), std::system_category());
    }
}

TEST(api_key_decryption, empty_text_is_a_decoder_error_not_an_empty_key) {
    std::error_code error;
    EXPECT_FALSE(decrypt_api_key("", error).allocated());
    EXPECT_EQ(error, std::error_code(ERROR_INVALID_DATA, std::system_category()));
}

TEST(api_key_decryption, damaged_ciphertexts_fail_with_the_status_of_the_decryption) {
    struct damaged_case {
        const char* what;
        const char* base64;
    };
    const damaged_case cases[] = {
        {"20 bytes", "AAECAwQFBgcICQoLDA0ODxAREhM="},
        {"15 bytes", "AAECAwQFBgcICQoLDA0O"},
        {"last byte no padding length", data::bad_padding_ciphertext},
        {"made with another key", data::other_key_ciphertext},
    };
    const auto build_blob = key_blob(splitrun::build_settings::api_key_aes_key_hex);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const NTSTATUS expected = direct_decrypt_status(build_blob, c.base64);
        ASSERT_LT(expected, 0);
        std::error_code error;
        const splitrun::secret_bytes plain = decrypt_api_key(c.base64, error);
        EXPECT_FALSE(plain.allocated());
        EXPECT_EQ(error, splitrun::win_error(static_cast<std::uint32_t>(expected)));
    }
    // The one status every system agrees on.
    EXPECT_EQ(direct_decrypt_status(build_blob, cases[0].base64),
              static_cast<NTSTATUS>(status_invalid_buffer_size));
}

TEST(api_key_decryption, a_given_key_blob_deciphers_what_its_key_made) {
    const auto other_blob = key_blob(data::other_key_hex);
    std::error_code error;
    const auto plain = decrypt_with_key_blob(other_blob.data(), splitrun::key_data_blob_length,
                                             data::other_key_ciphertext, error);
    EXPECT_EQ(error.value(), 0);
    EXPECT_EQ(plain.view(), data::other_key_plain);

    // And the build's key is not that key.
    const auto with_build_key = decrypt_with_key_blob(other_blob.data(), splitrun::key_data_blob_length,
                                                      data::recipe_keys[1].base64, error);
    EXPECT_NE(error.value(), 0);
    EXPECT_FALSE(with_build_key.allocated());
}

TEST(api_key_decryption, a_malformed_key_blob_fails_the_import) {
    struct blob_case {
        const char* what;
        std::uint32_t offset;  // of a byte to change
        std::uint32_t length;  // handed to the import
    };
    const blob_case cases[] = {
        {"wrong magic", 0, splitrun::key_data_blob_length},
        {"wrong version", 4, splitrun::key_data_blob_length},
        {"key length not that of AES", 8, splitrun::key_data_blob_length},
        {"blob cut short", splitrun::key_data_blob_length, splitrun::key_data_blob_length - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto blob = key_blob(data::other_key_hex);
        if (c.offset < blob.size()) blob[c.offset] ^= 0x40;
        std::error_code error;
        const splitrun::aes_key key = import_aes_key(blob.data(), c.length, error);
        EXPECT_TRUE(key.empty());
        EXPECT_EQ(key.object_size(), 0u);
        EXPECT_EQ(error.category(), splitrun::win_error_category());
        EXPECT_LT(error.value(), 0);

        // The import's status is what the whole decryption reports.
        std::error_code decrypt_error;
        EXPECT_FALSE(decrypt_with_key_blob(blob.data(), c.length, data::other_key_ciphertext, decrypt_error)
                         .allocated());
        EXPECT_EQ(decrypt_error, error);
    }
}

TEST(api_key_decryption, an_imported_key_owns_its_object_and_handle) {
    const auto blob = key_blob(data::other_key_hex);
    std::error_code error;
    splitrun::aes_key key = import_aes_key(blob.data(), splitrun::key_data_blob_length, error);
    ASSERT_EQ(error.value(), 0);
    EXPECT_FALSE(key.empty());
    EXPECT_GT(key.object_size(), 0u);

    splitrun::aes_key moved = std::move(key);
    EXPECT_TRUE(key.empty());
    EXPECT_FALSE(moved.empty());
    moved.reset();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.object_size(), 0u);
}

TEST(api_key_decryption, base64_decodes_to_its_bytes) {
    std::error_code error;
    const auto bytes = decode_base64("AAECAwQFBgcICQoLDA0ODxAREhM=", error);
    ASSERT_EQ(error.value(), 0);
    ASSERT_EQ(bytes.size(), 20u);
    for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes.data()[i], i);
}

}  // namespace
