# The SDK that hosts build against, laid out by `cmake --install`:
#   include/splitrun/        the host header and the optional helper header
#   bin/splitrun.dll         the library, stripped (the maker's libraries ship from the maker)
#   bin/splitrun.dll.debug   its debug information, found by a debugger through
#                            the DLL's .gnu_debuglink; for crash analysis, not to ship
#   lib/libsplitrun.dll.a    import library for MinGW hosts (from the link)
#   lib/splitrun.lib         import library for MSVC hosts (from the export list)
#   lib/cmake/splitrun/      the CMake package: find_package(splitrun CONFIG), its
#                            components library and headers (the second natively
#                            too), and the toolchain file of the MinGW cross build
#   share/splitrun/          the SDK's README, the guides for hosts and QA in docs/,
#                            CHANGELOG.md, LICENSE and examples/
#   devkit/                  for development machines only: the development
#                            cloud qvnc.dll with its dev_cloud.json, a copy of
#                            splitrun.dll, splitrun-cli and splitrun-logread,
#                            each stripped with its .debug file beside it, and
#                            wine-run.sh, which runs a host under Wine;
#                            never beside bin/splitrun.dll, so that a product
#                            cannot ship it by accident
# The package version is PROJECT_VERSION, which also fills the DLL's version
# resource; CHANGELOG.md's latest release must carry it (scripts/sdk.sh checks).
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
    install(TARGETS splitrun ARCHIVE DESTINATION lib)
    install(FILES ${SPLITRUN_MSVC_IMPORT_LIB} DESTINATION lib)
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/splitrun DESTINATION include FILES_MATCHING PATTERN "*.hpp")

    include(${CMAKE_SOURCE_DIR}/cmake/signing.cmake)
    # The shipped files are stripped copies that name their debug file in a
    # .gnu_debuglink section (its name and CRC), so gdb finds it beside them.
    # The development cloud is signed after every link: its signature is taken
    # off before stripping and the stripped file signed again.
    set(splitrun_sdk_files_dir ${CMAKE_BINARY_DIR}/sdk-files)
    set(splitrun_sdk_files "")
    function(splitrun_sdk_stripped target file_name)
        set(out ${splitrun_sdk_files_dir}/${file_name})
        set(input $<TARGET_FILE:${target}>)
        set(unsign "")
        set(sign "")
        if(ARGC GREATER 2)
            set(input ${file_name}.unsigned)
            set(unsign COMMAND ${SPLITRUN_OSSLSIGNCODE} remove-signature -in $<TARGET_FILE:${target}>
                -out ${file_name}.unsigned)
            set(sign
                COMMAND ${SPLITRUN_OSSLSIGNCODE} sign -certs ${SPLITRUN_SIGNING_CERT} -key ${SPLITRUN_SIGNING_KEY}
                    -h sha256 -in ${file_name}.stripped -out ${file_name} > /dev/null
                COMMAND ${CMAKE_COMMAND} -E rm -f ${file_name}.stripped ${file_name}.unsigned)
        endif()
        set(stripped ${file_name})
        if(sign)
            set(stripped ${file_name}.stripped)
        endif()
        add_custom_command(OUTPUT ${out} ${out}.debug
            COMMAND ${CMAKE_COMMAND} -E rm -f ${file_name} ${file_name}.debug ${file_name}.stripped
                ${file_name}.unsigned
            ${unsign}
            COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${input} ${file_name}.debug
            COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${file_name}.debug ${input} ${stripped}
            ${sign}
            DEPENDS ${target}
            WORKING_DIRECTORY ${splitrun_sdk_files_dir}
            COMMENT "Stripping ${file_name} for the SDK, its debug information beside it"
            VERBATIM)
        set(splitrun_sdk_files ${splitrun_sdk_files} ${out} ${out}.debug PARENT_SCOPE)
    endfunction()
    file(MAKE_DIRECTORY ${splitrun_sdk_files_dir})
    splitrun_sdk_stripped(splitrun splitrun.dll)
    splitrun_sdk_stripped(splitrun-cli splitrun-cli.exe)
    splitrun_sdk_stripped(splitrun-logread splitrun-logread.exe)
    splitrun_sdk_stripped(splitrun_dev_cloud qvnc.dll signed)
    add_custom_target(splitrun_sdk_files ALL DEPENDS ${splitrun_sdk_files})

    install(FILES ${splitrun_sdk_files_dir}/splitrun.dll ${splitrun_sdk_files_dir}/splitrun.dll.debug
        DESTINATION bin)
    install(FILES ${splitrun_sdk_files} ${CMAKE_SOURCE_DIR}/tools/dev_cloud/dev_cloud.json DESTINATION devkit)
    install(PROGRAMS ${CMAKE_SOURCE_DIR}/cmake/sdk-wine-run.sh DESTINATION devkit RENAME wine-run.sh)
    install(FILES ${CMAKE_BINARY_DIR}/sdk-share/devkit-README.md DESTINATION devkit RENAME README.md)

    # share/splitrun: what a host developer and a QA engineer read, and the
    # examples that build from the installed SDK. The guides are the
    # repository's own; their links to the devkit's README are made to point
    # where the SDK puts it, and the devkit's README to the SDK's guides.
    set(splitrun_share_dir ${CMAKE_BINARY_DIR}/sdk-share)
    function(splitrun_sdk_document source destination from to)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
        file(READ ${source} text)
        string(REPLACE "](${from}" "](${to}" text "${text}")
        file(WRITE ${destination}.new "${text}")
        file(COPY_FILE ${destination}.new ${destination} ONLY_IF_DIFFERENT)
    endfunction()
    set(splitrun_shipped_guides host-guide.md qa-guide.md diagnostics.md threat-model.md windows.md)
    set(splitrun_shipped_guide_files ${CMAKE_SOURCE_DIR}/docs/threads.svg)
    file(MAKE_DIRECTORY ${splitrun_share_dir}/docs)
    foreach(guide ${splitrun_shipped_guides})
        splitrun_sdk_document(${CMAKE_SOURCE_DIR}/docs/${guide} ${splitrun_share_dir}/docs/${guide}
            ../tools/devkit/ ../../../devkit/)
        list(APPEND splitrun_shipped_guide_files ${splitrun_share_dir}/docs/${guide})
    endforeach()
    splitrun_sdk_document(${CMAKE_SOURCE_DIR}/tools/devkit/README.md ${splitrun_share_dir}/devkit-README.md
        ../../docs/ ../share/splitrun/docs/)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/sdk-README.md.in ${splitrun_share_dir}/README.md @ONLY)
    install(FILES ${splitrun_share_dir}/README.md ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION share/splitrun)
    install(FILES ${splitrun_shipped_guide_files} DESTINATION share/splitrun/docs)
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION share/splitrun/examples)

    set(splitrun_package_dir ${CMAKE_BINARY_DIR}/sdk-package)
    configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/splitrun-config.cmake.in
        ${splitrun_package_dir}/splitrun-config.cmake
        INSTALL_DESTINATION lib/cmake/splitrun)
    # Before 1.0 a minor version may change the interface.
    write_basic_package_version_file(${splitrun_package_dir}/splitrun-config-version.cmake
        VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
    install(FILES ${splitrun_package_dir}/splitrun-config.cmake ${splitrun_package_dir}/splitrun-config-version.cmake
        DESTINATION lib/cmake/splitrun)
    install(FILES ${CMAKE_SOURCE_DIR}/cmake/sdk-toolchain-mingw-w64.cmake DESTINATION lib/cmake/splitrun
        RENAME mingw-w64-x86_64.cmake)
    install(FILES ${CMAKE_SOURCE_DIR}/cmake/splitrun-copy-if-absent.cmake DESTINATION lib/cmake/splitrun)
endif()
