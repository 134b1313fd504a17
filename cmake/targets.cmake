# Shared compile settings as INTERFACE targets, linked PRIVATE where they apply.
add_library(splitrun_warnings INTERFACE)
target_compile_options(splitrun_warnings INTERFACE -Wall -Wextra $<$<BOOL:${SPLITRUN_WERROR}>:-Werror>)
# clang checks what each lock guards (platform/checked_mutex.hpp); the lint
# preset builds the core with it.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(splitrun_warnings INTERFACE -Wthread-safety)
endif()

add_library(splitrun_sanitizers INTERFACE)
if(NOT WIN32)
    if(SPLITRUN_SANITIZE)
        set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
        target_compile_options(splitrun_sanitizers INTERFACE ${_san})
        target_link_options(splitrun_sanitizers INTERFACE ${_san})
    elseif(SPLITRUN_TSAN)
        target_compile_options(splitrun_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
        target_link_options(splitrun_sanitizers INTERFACE -fsanitize=thread)
    endif()
endif()

# Windows binaries carry their C and C++ runtimes and winpthread inside, so
# that they depend on system DLLs only.
add_library(splitrun_static_runtime INTERFACE)
if(WIN32)
    target_link_options(splitrun_static_runtime INTERFACE -static -static-libgcc -static-libstdc++)
endif()
