include(GoogleTest)

# Test programs, the stand-in libraries they load and a copy of splitrun.dll
# live in a folder of their own. bin/ is where a developer looks for the
# library and the tools, and a stand-in qvnc.dll there, which answers nothing,
# would be taken for the development cloud (that one is in demo/).
set(SPLITRUN_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/test-bin)

if(CMAKE_CROSSCOMPILING)
    # GoogleTest built from Debian's sources with the cross toolchain.
    set(SPLITRUN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
    if(NOT EXISTS ${SPLITRUN_GTEST_SOURCE}/CMakeLists.txt)
        message(FATAL_ERROR "${SPLITRUN_GTEST_SOURCE} is missing: install the googletest package")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(${SPLITRUN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # GoogleTest's own CMake provides the GTest:: aliases.

    # Test discovery runs the test programs during the build, so the server
    # must be up by then too.
    add_custom_target(splitrun_wine_up ALL
        COMMAND ${CMAKE_BINARY_DIR}/wine-server.sh up
        COMMENT "Starting the Wine server of ${SPLITRUN_WINEPREFIX}"
        VERBATIM)
    add_test(NAME wine.up COMMAND ${CMAKE_BINARY_DIR}/wine-server.sh up)
    add_test(NAME wine.down COMMAND ${CMAKE_BINARY_DIR}/wine-server.sh down)
    set_tests_properties(wine.up PROPERTIES FIXTURES_SETUP wine)
    set_tests_properties(wine.down PROPERTIES FIXTURES_CLEANUP wine)
    set(SPLITRUN_TEST_FIXTURE wine)

    # The library beside the tests and stand-ins, refreshed on every build.
    add_custom_target(splitrun_test_bin_library
        COMMAND ${CMAKE_COMMAND} -E make_directory ${SPLITRUN_TEST_BIN_DIR}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:splitrun> ${SPLITRUN_TEST_BIN_DIR}/
        COMMENT "Copying splitrun.dll beside the tests"
        VERBATIM)
    add_dependencies(splitrun_test_bin_library splitrun)
else()
    find_package(GTest REQUIRED)
    set(SPLITRUN_TEST_FIXTURE "")
endif()

# Support code shared by unit tests: the recording log sink. A link-time seam
# without tricks: diagnostics/log.hpp declares write_log_line and
# trace_level_word, and only the DLL target defines them (log_writer_win.cpp
# is a source of splitrun, never of splitrun_core), so in a test program
# log_capture.cpp is their one definition and every line the core logs is
# recorded. A test that also compiled the real writer would fail to link, not
# log twice.
add_library(splitrun_test_support STATIC ${CMAKE_SOURCE_DIR}/tests/support/log_capture.cpp)
target_include_directories(splitrun_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(splitrun_test_support PUBLIC splitrun_core PRIVATE splitrun_warnings splitrun_sanitizers)

# Registers a discovered GoogleTest program with ctest; under Wine it needs
# the running server. FILTER registers only the tests that a GoogleTest filter
# selects (a program may be registered once per filter); ALONE runs them while
# no other test runs.
function(splitrun_register_test target)
    cmake_parse_arguments(ARG "ALONE" "FILTER" "" ${ARGN})
    if(CMAKE_CROSSCOMPILING)
        add_dependencies(${target} splitrun_wine_up splitrun_test_bin_library)
        target_link_libraries(${target} PRIVATE splitrun_static_runtime)
    endif()
    set(properties TIMEOUT 300)
    if(SPLITRUN_TEST_FIXTURE)
        list(APPEND properties FIXTURES_REQUIRED ${SPLITRUN_TEST_FIXTURE})
    endif()
    if(ARG_ALONE)
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    set(filter)
    if(ARG_FILTER)
        set(filter TEST_FILTER ${ARG_FILTER})
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 ${filter} PROPERTIES ${properties})
endfunction()

# A unit test of the portable core: linked with the core, the recording log
# sink and gtest_main.
function(splitrun_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE splitrun_test_support splitrun_core GTest::gtest_main GTest::gmock
        splitrun_warnings splitrun_sanitizers ${ARG_LIBS})
    splitrun_register_test(${name})
endfunction()

# A host-level test program under Wine: it loads splitrun.dll and drives the
# stand-in qvnc.dll through the public header (CORE: also the core's own
# headers and code, for helpers such as the stand-in's driver). With FOLDER
# it runs from a folder of that name on the prefix's C: drive, beside a trace
# file asking for a plain log (which then goes to C:\ProgramData in the
# prefix), and finds the libraries of test-bin/ through SPLITRUN_TEST_BIN_DIR.
function(splitrun_add_host_test name)
    cmake_parse_arguments(ARG "CORE" "FOLDER" "SOURCES;DEPENDS;INCLUDES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests ${ARG_INCLUDES})
    target_link_libraries(${name} PRIVATE GTest::gtest_main splitrun_warnings)
    if(ARG_CORE)
        target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
        target_link_libraries(${name} PRIVATE splitrun_core)
    endif()
    add_dependencies(${name} splitrun fake_qvnc ${ARG_DEPENDS})
    if(ARG_FOLDER)
        set(folder ${SPLITRUN_WINEPREFIX}/drive_c/splitrun_tests/${ARG_FOLDER})
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder})
        string(REPLACE "/" "\\\\" bin_dir_windows "Z:${SPLITRUN_TEST_BIN_DIR}/")
        target_compile_definitions(${name} PRIVATE "SPLITRUN_TEST_BIN_DIR=L\"${bin_dir_windows}\"")
        set(trace_file ${CMAKE_BINARY_DIR}/tests/plain_log_trace.ini)
        configure_file(${CMAKE_SOURCE_DIR}/tests/host/plain_log_trace.ini.in ${trace_file} @ONLY)
        add_custom_command(TARGET ${name} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy ${trace_file} ${folder}/dbg_trace.ini
            VERBATIM)
    endif()
    splitrun_register_test(${name})
endfunction()
