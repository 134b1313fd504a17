# Cross build of a host for 64-bit Windows with MinGW-w64 GCC on Debian or
# Ubuntu, against the splitrun SDK this file lies in:
#
#   cmake -S <host> -B <build> --toolchain <sdk>/lib/cmake/splitrun/mingw-w64-x86_64.cmake
#
# find_package(splitrun CONFIG) then finds this SDK with no further option,
# and ctest runs the host's test programs under Wine when it is installed.
# Packages: g++-mingw-w64-x86-64-posix (and wine64 for the tests).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix thread model: GCC 12's win32 model has no std::thread.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries, headers and packages come from the MinGW sysroot only, never
# from the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# This SDK: the package folder beside this file, found whatever the sysroot.
if(NOT DEFINED splitrun_DIR)
    set(splitrun_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE PATH "The splitrun SDK's CMake package")
endif()

# Test programs run under Wine with its noise off; the prefix is the caller's
# (WINEPREFIX). Start its server first (wineserver -p, then wine64 wineboot,
# their output sent away), or ctest waits on the pipes of Wine's services.
# Address-space randomisation is turned off for Wine where the system allows
# it: a Wine without its preloader (Debian's) otherwise fails to start about
# once in 1 700 runs, when the heap lands where its shared user data must go.
find_program(SPLITRUN_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(SPLITRUN_SETARCH setarch NO_CMAKE_FIND_ROOT_PATH)
if(SPLITRUN_WINE)
    set(_splitrun_wine_launch)
    if(SPLITRUN_SETARCH)
        execute_process(COMMAND ${SPLITRUN_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R true
            RESULT_VARIABLE _splitrun_setarch_result OUTPUT_QUIET ERROR_QUIET)
        if(_splitrun_setarch_result EQUAL 0)
            set(_splitrun_wine_launch ${SPLITRUN_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R)
        endif()
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=d
        ${_splitrun_wine_launch} ${SPLITRUN_WINE})
endif()
