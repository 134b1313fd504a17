# The SDK that hosts build against, laid out by `cmake --install`:
#   include/splitrun/        the host header and the optional helper header
#   bin/splitrun.dll         the library alone (the maker's libraries ship from the maker)
#   lib/libsplitrun.dll.a    import library for MinGW hosts (from the link)
#   lib/splitrun.lib         import library for MSVC hosts (from the export list)
#   lib/cmake/splitrun/      the CMake package: find_package(splitrun CONFIG)
#   devkit/                  for development machines only: the development
#                            cloud qvnc.dll with its dev_cloud.json, a copy of
#                            splitrun.dll, splitrun-cli and splitrun-logread;
#                            never beside bin/splitrun.dll, so that a product
#                            cannot ship it by accident
# The package version is PROJECT_VERSION, which also fills the DLL's version
# resource.
if(WIN32)
    include(CMakePackageConfigHelpers)

    # MSVC's linker wants an import library of its own name; dlltool makes it
    # from the same export list the DLL is linked with.
    if(NOT CMAKE_DLLTOOL)
        message(FATAL_ERROR "dlltool not found: install binutils-mingw-w64-x86-64")
    endif()
    set(SPLITRUN_MSVC_IMPORT_LIB ${CMAKE_BINARY_DIR}/lib/splitrun.lib)
    set(splitrun_def_file ${CMAKE_SOURCE_DIR}/src/exports/splitrun.def)
    # dlltool keeps temporary files in its working folder.
    set(splitrun_dlltool_dir ${CMAKE_BINARY_DIR}/sdk-dlltool)
    file(MAKE_DIRECTORY ${splitrun_dlltool_dir})
    add_custom_command(OUTPUT ${SPLITRUN_MSVC_IMPORT_LIB}
        COMMAND ${CMAKE_DLLTOOL} --machine i386:x86-64 --input-def ${splitrun_def_file}
            --dllname splitrun.dll --output-lib ${SPLITRUN_MSVC_IMPORT_LIB}
        DEPENDS ${splitrun_def_file}
        WORKING_DIRECTORY ${splitrun_dlltool_dir}
        COMMENT "Making the import library for MSVC hosts (splitrun.lib)"
        VERBATIM)
    add_custom_target(splitrun_msvc_import_lib ALL DEPENDS ${SPLITRUN_MSVC_IMPORT_LIB})
    # Read by tests through $<TARGET_PROPERTY:...>, whichever folder comes first.
    set_target_properties(splitrun_msvc_import_lib PROPERTIES SPLITRUN_IMPORT_LIB ${SPLITRUN_MSVC_IMPORT_LIB})

    set_target_properties(splitrun PROPERTIES IMPORT_PREFIX lib IMPORT_SUFFIX .dll.a)
    install(TARGETS splitrun RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
    install(FILES ${SPLITRUN_MSVC_IMPORT_LIB} DESTINATION lib)
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/splitrun DESTINATION include FILES_MATCHING PATTERN "*.hpp")

    # The development cloud is signed after every link, so its file is the signed one.
    install(FILES $<TARGET_FILE:splitrun> $<TARGET_FILE:splitrun_dev_cloud>
        ${CMAKE_SOURCE_DIR}/tools/dev_cloud/dev_cloud.json DESTINATION devkit)
    install(FILES ${CMAKE_SOURCE_DIR}/tools/devkit/README.md DESTINATION devkit)
    install(TARGETS splitrun-cli splitrun-logread RUNTIME DESTINATION devkit)

    set(splitrun_package_dir ${CMAKE_BINARY_DIR}/sdk-package)
    configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/splitrun-config.cmake.in
        ${splitrun_package_dir}/splitrun-config.cmake
        INSTALL_DESTINATION lib/cmake/splitrun)
    # Before 1.0 a minor version may change the interface.
    write_basic_package_version_file(${splitrun_package_dir}/splitrun-config-version.cmake
        VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
    install(FILES ${splitrun_package_dir}/splitrun-config.cmake ${splitrun_package_dir}/splitrun-config-version.cmake
        DESTINATION lib/cmake/splitrun)
endif()
