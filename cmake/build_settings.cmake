# Secrets the library needs at run time are build settings, turned into one
# generated header; nothing else in the tree spells their values.
# The defaults are published with the sources: fine for development and
# tests, no secret in a shipped library.
set(_published_aes_key "7c3e1a9f52d84b06e1f7a2c95d3b8e40a6f19c27d5e8b34f0a1c6d92e7b5f38a")
set(_published_log_key "qVlg")
set(SPLITRUN_API_KEY_AES_KEY "${_published_aes_key}"
    CACHE STRING "AES-256 key (64 hex digits) that deciphers the API key handed to enable_tolva_report")
set(SPLITRUN_LOG_KEY "${_published_log_key}"
    CACHE STRING "Built-in log key: four printable ASCII characters; the trace file's key line must match it for a plain log")
# Which keys still have their published value; scripts/sdk.sh packages such a
# build only as a development SDK.
set(_published_keys "")
string(TOLOWER "${SPLITRUN_API_KEY_AES_KEY}" _aes_key_lower)
if(_aes_key_lower STREQUAL _published_aes_key)
    list(APPEND _published_keys SPLITRUN_API_KEY_AES_KEY)
endif()
if(SPLITRUN_LOG_KEY STREQUAL _published_log_key)
    list(APPEND _published_keys SPLITRUN_LOG_KEY)
endif()
set(SPLITRUN_PUBLISHED_KEYS "${_published_keys}" CACHE INTERNAL "Build keys that keep their published default")

if(NOT SPLITRUN_API_KEY_AES_KEY MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "SPLITRUN_API_KEY_AES_KEY must be 64 hex digits")
endif()
string(LENGTH "${SPLITRUN_API_KEY_AES_KEY}" _aes_key_length)
if(NOT _aes_key_length EQUAL 64)
    message(FATAL_ERROR "SPLITRUN_API_KEY_AES_KEY must be 64 hex digits, got ${_aes_key_length}")
endif()
if(NOT SPLITRUN_LOG_KEY MATCHES "^[ -~][ -~][ -~][ -~]$")
    message(FATAL_ERROR "SPLITRUN_LOG_KEY must be four printable ASCII characters")
endif()
if(SPLITRUN_LOG_KEY MATCHES "[\"\\\\]")
    message(FATAL_ERROR "SPLITRUN_LOG_KEY must not hold a quotation mark or a backslash")
endif()

# Publisher pinning: the SHA-256 hashes of the signing keys (the DER
# SubjectPublicKeyInfo of the signer's certificate) whose signature makes
# qvnc.dll and qvec.dll trusted. The key, not the certificate, is pinned, so a
# renewed certificate with the same key still passes.
set(SPLITRUN_TRUSTED_PUBLISHERS "" CACHE STRING
    "SHA-256 hashes (64 hex digits each, separated by ; or ,) of the signer keys accepted for qvnc.dll and qvec.dll; empty accepts any valid signature")

# Turns a list of key hashes into the form of the generated header: each
# checked, lowercase, joined without separators.
function(splitrun_publisher_keys list out_var)
    string(REPLACE "," ";" _entries "${list}")
    set(_joined "")
    set(_count 0)
    foreach(_entry IN LISTS _entries)
        string(STRIP "${_entry}" _entry)
        if(_entry STREQUAL "")
            continue()
        endif()
        string(LENGTH "${_entry}" _entry_length)
        if(NOT _entry MATCHES "^[0-9a-fA-F]+$" OR NOT _entry_length EQUAL 64)
            message(FATAL_ERROR "SPLITRUN_TRUSTED_PUBLISHERS: \"${_entry}\" is not a SHA-256 hash of 64 hex digits")
        endif()
        string(TOLOWER "${_entry}" _entry)
        string(APPEND _joined "${_entry}")
        math(EXPR _count "${_count} + 1")
    endforeach()
    set(${out_var} "${_joined}" PARENT_SCOPE)
    set(${out_var}_COUNT ${_count} PARENT_SCOPE)
endfunction()

splitrun_publisher_keys("${SPLITRUN_TRUSTED_PUBLISHERS}" SPLITRUN_TRUSTED_PUBLISHER_KEYS)
if(SPLITRUN_TRUSTED_PUBLISHER_KEYS_COUNT EQUAL 0)
    message(STATUS "splitrun: SPLITRUN_TRUSTED_PUBLISHERS is empty: qvnc.dll and qvec.dll pass with any valid "
        "signature; set it to the SHA-256 of the maker's signing key to accept that publisher alone")
else()
    message(STATUS "splitrun: qvnc.dll and qvec.dll must be signed with one of "
        "${SPLITRUN_TRUSTED_PUBLISHER_KEYS_COUNT} pinned publisher keys")
endif()

# Local overrides: whether the library can read splitrun_overrides.json of the
# storage folder (forced settings and test-case ids for QA), and then only once
# the host allows it. Off by default: whoever can write the storage folder of a
# shipped product must not be able to force its settings. The test and
# development presets and scripts/sdk.sh --dev turn it on; a release SDK
# refuses it unless given --allow-overrides.
option(SPLITRUN_OVERRIDES "Read splitrun_overrides.json of the storage folder once the host allows it" OFF)
if(SPLITRUN_OVERRIDES)
    set(SPLITRUN_OVERRIDES_ENABLED true)
else()
    set(SPLITRUN_OVERRIDES_ENABLED false)
endif()

# Whether a dbg_trace.ini at the root of the host's current drive switches tracing on. That root belongs
# to whoever owns the drive (a USB stick, a network share); OFF leaves only the place beside the
# executable.
option(SPLITRUN_TRACE_AT_DRIVE_ROOT
    "Read dbg_trace.ini at the root of the current drive as well as beside the executable" ON)
if(SPLITRUN_TRACE_AT_DRIVE_ROOT)
    set(SPLITRUN_TRACE_AT_DRIVE_ROOT_VALUE true)
else()
    set(SPLITRUN_TRACE_AT_DRIVE_ROOT_VALUE false)
endif()

set(SPLITRUN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in
    ${SPLITRUN_GENERATED_DIR}/splitrun/build_settings.hpp @ONLY)
