# Wine: one prefix per build tree, a wrapper that runs programs in it (the
# toolchain's emulator), and a script that starts and stops its server.
find_program(SPLITRUN_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
find_program(SPLITRUN_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
set(SPLITRUN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)

# Debian's Wine has no preloader: its loader is linked at 0x7d000000, and the
# kernel starts the process's heap at a random place up to 1 GiB above it,
# which now and then covers the page Wine must map its shared user data at
# (0x7ffe0000), and the program never starts ("failed to map the shared user
# data", about one start in 1 700). Wine runs with address-space randomisation
# off, its heap then right after the loader, where the system lets a process
# turn it off (a container's seccomp profile may not), else as it is.
set(SPLITRUN_WINE_LAUNCH "")
find_program(SPLITRUN_SETARCH setarch)
if(SPLITRUN_SETARCH)
    execute_process(COMMAND ${SPLITRUN_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R true
        RESULT_VARIABLE _setarch_result OUTPUT_QUIET ERROR_QUIET)
    if(_setarch_result EQUAL 0)
        set(SPLITRUN_WINE_LAUNCH "'${SPLITRUN_SETARCH}' ${CMAKE_HOST_SYSTEM_PROCESSOR} -R ")
    else()
        message(STATUS "Wine runs with address-space randomisation: this system does not let it be turned off")
    endif()
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-server.sh.in ${CMAKE_BINARY_DIR}/wine-server.sh
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
