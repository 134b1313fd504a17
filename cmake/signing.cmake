# Code signing of the stand-in libraries with throwaway certificates made in
# the build tree (never committed). Wine verifies the signature and the
# file's digest, not the root, so self-signed certificates are enough. The
# test certificate signs every stand-in; the other publisher's signs the
# copies that a pinned library must refuse.
find_program(SPLITRUN_OPENSSL openssl REQUIRED)
find_program(SPLITRUN_OSSLSIGNCODE osslsigncode REQUIRED)

set(SPLITRUN_SIGNING_DIR ${CMAKE_BINARY_DIR}/signing)

# Makes a self-signed certificate and key named <name>.crt and <name>.key once
# per build tree, and sets <prefix>_KEY, <prefix>_CERT and <prefix>_KEY_SHA256:
# the SHA-256 of the certificate's DER SubjectPublicKeyInfo, worked out by
# openssl from the certificate alone.
function(splitrun_signing_certificate prefix name subject)
    set(key ${SPLITRUN_SIGNING_DIR}/${name}.key)
    set(cert ${SPLITRUN_SIGNING_DIR}/${name}.crt)
    if(NOT EXISTS ${cert})
        file(MAKE_DIRECTORY ${SPLITRUN_SIGNING_DIR})
        execute_process(
            COMMAND ${SPLITRUN_OPENSSL} req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650
                -subj "${subject}" -keyout ${key} -out ${cert}
            RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "openssl could not make the certificate ${name}")
        endif()
    endif()
    execute_process(
        COMMAND ${SPLITRUN_OPENSSL} x509 -in ${cert} -noout -pubkey
        COMMAND ${SPLITRUN_OPENSSL} pkey -pubin -outform DER
        COMMAND ${SPLITRUN_OPENSSL} dgst -sha256 -r
        OUTPUT_VARIABLE digest RESULT_VARIABLE result ERROR_QUIET)
    string(REGEX MATCH "^[0-9a-f]+" digest "${digest}")
    string(LENGTH "${digest}" digest_length)
    if(NOT result EQUAL 0 OR NOT digest_length EQUAL 64)
        message(FATAL_ERROR "openssl could not hash the key of the certificate ${name}")
    endif()
    set(${prefix}_KEY ${key} PARENT_SCOPE)
    set(${prefix}_CERT ${cert} PARENT_SCOPE)
    set(${prefix}_KEY_SHA256 ${digest} PARENT_SCOPE)
endfunction()

splitrun_signing_certificate(SPLITRUN_SIGNING test-signing "/CN=splitrun test signing")
splitrun_signing_certificate(SPLITRUN_OTHER_SIGNING other-publisher "/CN=splitrun other publisher")

# Signs a target's file in place after every link, with the test certificate
# unless another prefix (SPLITRUN_OTHER_SIGNING) is given.
function(splitrun_sign_after_build target)
    set(prefix SPLITRUN_SIGNING)
    if(ARGC GREATER 1)
        set(prefix ${ARGV1})
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E rm -f $<TARGET_FILE:${target}>.signed
        COMMAND ${SPLITRUN_OSSLSIGNCODE} sign -certs ${${prefix}_CERT} -key ${${prefix}_KEY}
            -h sha256 -in $<TARGET_FILE:${target}> -out $<TARGET_FILE:${target}>.signed > /dev/null
        COMMAND ${CMAKE_COMMAND} -E rename $<TARGET_FILE:${target}>.signed $<TARGET_FILE:${target}>
        COMMENT "Signing ${target} with ${${prefix}_CERT}"
        VERBATIM)
endfunction()
