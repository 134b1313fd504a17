# Shared compile settings as INTERFACE targets, linked PRIVATE where they apply.
add_library(splitrun_warnings INTERFACE)
target_compile_options(splitrun_warnings INTERFACE -Wall -Wextra $<$<BOOL:${SPLITRUN_WERROR}>:-Werror>)
# clang checks what each lock guards (platform/system/checked_mutex.hpp); the lint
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

# An INTERFACE target whose include folder, in the build tree, holds links to
# the named headers of src/ and nothing else: a tool given it reaches those
# headers alone, not the whole of src/.
function(splitrun_header_subset target)
    set(dir ${CMAKE_BINARY_DIR}/header_subsets/${target})
    foreach(header ${ARGN})
        get_filename_component(folder ${dir}/${header} DIRECTORY)
        file(MAKE_DIRECTORY ${folder})
        if(NOT EXISTS ${dir}/${header})
            file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${header} ${dir}/${header} SYMBOLIC)
        endif()
    endforeach()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${dir})
endfunction()
