# API keys enciphered with the build key by the host guide's openssl recipe, as a
# generated header (test_ciphertexts.hpp in `output_dir`) and a target that
# makes it: for the tests of the event client and the benchmark rows that
# switch reporting on.
function(splitrun_enciphered_test_keys target output_dir)
    find_program(SPLITRUN_OPENSSL openssl REQUIRED)
    add_custom_command(
        OUTPUT ${output_dir}/test_ciphertexts.hpp
        COMMAND ${CMAKE_COMMAND} -DOPENSSL=${SPLITRUN_OPENSSL} -DKEY_HEX=${SPLITRUN_API_KEY_AES_KEY}
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/ciphertexts -DOUTPUT=${output_dir}/test_ciphertexts.hpp
            -P ${CMAKE_SOURCE_DIR}/tests/events/make_test_ciphertexts.cmake
        DEPENDS ${CMAKE_SOURCE_DIR}/tests/events/make_test_ciphertexts.cmake
            ${SPLITRUN_GENERATED_DIR}/splitrun/build_settings.hpp
        COMMENT "Enciphering the test API keys with openssl"
        VERBATIM)
    add_custom_target(${target} DEPENDS ${output_dir}/test_ciphertexts.hpp)
endfunction()
