# Code signing of the stand-in libraries with a throwaway certificate made in
# the build tree (never committed). Wine verifies the signature and the
# file's digest, not the root, so a self-signed certificate is enough.
find_program(SPLITRUN_OPENSSL openssl REQUIRED)
find_program(SPLITRUN_OSSLSIGNCODE osslsigncode REQUIRED)

set(SPLITRUN_SIGNING_DIR ${CMAKE_BINARY_DIR}/signing)
set(SPLITRUN_SIGNING_KEY ${SPLITRUN_SIGNING_DIR}/test-signing.key)
set(SPLITRUN_SIGNING_CERT ${SPLITRUN_SIGNING_DIR}/test-signing.crt)
if(NOT EXISTS ${SPLITRUN_SIGNING_CERT})
    file(MAKE_DIRECTORY ${SPLITRUN_SIGNING_DIR})
    execute_process(
        COMMAND ${SPLITRUN_OPENSSL} req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650
            -subj "/CN=splitrun test signing" -keyout ${SPLITRUN_SIGNING_KEY} -out ${SPLITRUN_SIGNING_CERT}
        RESULT_VARIABLE _sign_result OUTPUT_QUIET ERROR_QUIET)
    if(NOT _sign_result EQUAL 0)
        message(FATAL_ERROR "openssl could not make the test signing certificate")
    endif()
endif()

# Signs a target's file in place after every link.
function(splitrun_sign_after_build target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E rm -f $<TARGET_FILE:${target}>.signed
        COMMAND ${SPLITRUN_OSSLSIGNCODE} sign -certs ${SPLITRUN_SIGNING_CERT} -key ${SPLITRUN_SIGNING_KEY}
            -h sha256 -in $<TARGET_FILE:${target}> -out $<TARGET_FILE:${target}>.signed > /dev/null
        COMMAND ${CMAKE_COMMAND} -E rename $<TARGET_FILE:${target}>.signed $<TARGET_FILE:${target}>
        COMMENT "Signing $<TARGET_FILE_NAME:${target}> with the test certificate"
        VERBATIM)
endfunction()
