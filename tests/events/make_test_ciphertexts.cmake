# Enciphers test API keys with the README's recipe and writes them, with a few
# damaged ciphertexts, into a header for the decryption tests.
# usage: cmake -DOPENSSL=<openssl> -DKEY_HEX=<64 hex digits> -DWORK_DIR=<dir> -DOUTPUT=<header> -P <this file>
foreach(var OPENSSL KEY_HEX WORK_DIR OUTPUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()
file(MAKE_DIRECTORY ${WORK_DIR})
set(zero_iv 00000000000000000000000000000000)
# A key unrelated to the build's, for the "made with another key" case.
set(other_key_hex 0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0)

# The recipe: the plain key on standard input, one line of base64 out.
function(encipher plain_file key_hex extra_options out_var)
    execute_process(
        COMMAND ${OPENSSL} enc -aes-256-cbc -K ${key_hex} -iv ${zero_iv} ${extra_options} -base64 -A
        INPUT_FILE ${plain_file}
        OUTPUT_VARIABLE text
        RESULT_VARIABLE result
        ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "openssl enc failed: ${errors}")
    endif()
    string(STRIP "${text}" text)
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The last byte of the raw (unpadded) decryption of a ciphertext with the build key.
function(last_plain_byte base64 out_var)
    file(WRITE ${WORK_DIR}/probe.b64 "${base64}")
    execute_process(
        COMMAND ${OPENSSL} enc -d -aes-256-cbc -K ${KEY_HEX} -iv ${zero_iv} -nopad -base64 -A
        INPUT_FILE ${WORK_DIR}/probe.b64
        OUTPUT_FILE ${WORK_DIR}/probe.bin
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "openssl could not decipher the probe")
    endif()
    file(READ ${WORK_DIR}/probe.bin hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR last "${hex_length} - 2")
    string(SUBSTRING "${hex}" ${last} 2 byte)
    math(EXPR value "0x${byte}")
    set(${out_var} ${value} PARENT_SCOPE)
endfunction()

# Printable plain keys of the lengths under test, without quotes or backslashes.
set(alphabet "k3Y-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!#$%&()*+,./:;<=>?@[]^_{|}~ 9876543210")
set(entries "")
foreach(length 0 1 15 16 17 100)
    string(SUBSTRING "${alphabet}" 0 ${length} plain)
    file(WRITE ${WORK_DIR}/plain_${length}.txt "${plain}")
    encipher(${WORK_DIR}/plain_${length}.txt ${KEY_HEX} "" base64)
    string(APPEND entries "    {\"${plain}\", ${length}, \"${base64}\"},\n")
endforeach()

# One full block without padding whose last byte (a 'g') is no padding length.
file(WRITE ${WORK_DIR}/unpadded.txt "padding is wrong")
encipher(${WORK_DIR}/unpadded.txt ${KEY_HEX} "-nopad" bad_padding)

# Made with another key. Its raw decryption with the build key must end in a
# byte that no padding can have (0 or more than 16), so the case fails for
# every build key and not just by chance.
set(other_key "")
set(other_plain "")
foreach(attempt RANGE 1 64)
    file(WRITE ${WORK_DIR}/other.txt "another key ${attempt}")
    encipher(${WORK_DIR}/other.txt ${other_key_hex} "" candidate)
    last_plain_byte("${candidate}" byte)
    if(byte EQUAL 0 OR byte GREATER 16)
        set(other_key "${candidate}")
        set(other_plain "another key ${attempt}")
        break()
    endif()
endforeach()
if(other_key STREQUAL "")
    message(FATAL_ERROR "no ciphertext of another key fails the padding check")
endif()

# A key holding a zero byte: "ab", NUL, "cd".
file(WRITE ${WORK_DIR}/nul.b64 "YWIAY2Q=")
execute_process(COMMAND ${OPENSSL} base64 -d -A INPUT_FILE ${WORK_DIR}/nul.b64 OUTPUT_FILE ${WORK_DIR}/nul.txt
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "openssl could not decode the key with a zero byte")
endif()
encipher(${WORK_DIR}/nul.txt ${KEY_HEX} "" with_nul)

file(WRITE ${OUTPUT}.tmp "#pragma once
// Generated at build time by make_test_ciphertexts.cmake; do not edit.
#include <cstddef>

namespace splitrun::testing {

struct enciphered_key {
    const char* plain;
    std::size_t length;
    const char* base64;
};

// Made with: openssl enc -aes-256-cbc -K <build key> -iv ${zero_iv} -base64 -A
inline constexpr enciphered_key recipe_keys[] = {
${entries}};

inline constexpr char bad_padding_ciphertext[] = \"${bad_padding}\";
inline constexpr char other_key_hex[] = \"${other_key_hex}\";
inline constexpr char other_key_plain[] = \"${other_plain}\";
inline constexpr char other_key_ciphertext[] = \"${other_key}\";
inline constexpr char key_with_zero_byte_ciphertext[] = \"${with_nul}\";

}  // namespace splitrun::testing
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
