# Secrets the library needs at run time are build settings, turned into one
# generated header; nothing else in the tree spells their values.
set(SPLITRUN_API_KEY_AES_KEY "7c3e1a9f52d84b06e1f7a2c95d3b8e40a6f19c27d5e8b34f0a1c6d92e7b5f38a"
    CACHE STRING "AES-256 key (64 hex digits) that deciphers the API key handed to enable_tolva_report")
set(SPLITRUN_LOG_KEY "qVlg"
    CACHE STRING "Built-in log key: four printable ASCII characters; the trace file's key line must match it for a plain log")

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

set(SPLITRUN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in
    ${SPLITRUN_GENERATED_DIR}/splitrun/build_settings.hpp @ONLY)
