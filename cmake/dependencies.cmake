# nlohmann JSON and fmt come from Debian's packages. The cross compiler must not
# see /usr/include (it would drag Linux system headers in), so the build tree
# holds a folder with links to just these two libraries.
set(SPLITRUN_THIRD_PARTY_DIR ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${SPLITRUN_THIRD_PARTY_DIR})
foreach(lib nlohmann fmt)
    if(NOT EXISTS /usr/include/${lib})
        message(FATAL_ERROR "/usr/include/${lib} is missing: install nlohmann-json3-dev and libfmt-dev")
    endif()
    if(NOT EXISTS ${SPLITRUN_THIRD_PARTY_DIR}/${lib})
        file(CREATE_LINK /usr/include/${lib} ${SPLITRUN_THIRD_PARTY_DIR}/${lib} SYMBOLIC)
    endif()
endforeach()

add_library(splitrun_third_party INTERFACE)
target_include_directories(splitrun_third_party SYSTEM INTERFACE ${SPLITRUN_THIRD_PARTY_DIR})
target_compile_definitions(splitrun_third_party INTERFACE FMT_HEADER_ONLY)
