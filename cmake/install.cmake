# cmake --install, in three components that install apart:
#   runtime      the library (the DLL on Windows) and the stand-ins of the maker's libraries that
#                it loads, in a folder of their own so that they never pass for the real ones;
#                the licence
#   development  the public headers, the link library (the .so link; on Windows the import
#                libraries, tandrel.lib for MSVC and libtandrel.dll.a for mingw), a CMake package
#                and a pkg-config file, so that a project finds it with find_package(tandrel) or
#                pkg-config
#   tool         the command-line host, with its manual page and bash completion (not on
#                Windows, which reads neither), the README and the CHANGELOG
include(CMakePackageConfigHelpers)

install(TARGETS tandrel EXPORT tandrelTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS tandrel_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(DIRECTORY include/tandrel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
# The Debian packages carry the manual page compressed and the licence as their copyright files
# (cmake/packaging.cmake).
if(NOT WIN32 AND NOT TANDREL_DEBIAN_PACKAGE)
    install(FILES ${CMAKE_BINARY_DIR}/man/tandrel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT tool)
endif()
if(NOT TANDREL_DEBIAN_PACKAGE)
    install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
endif()
if(NOT WIN32)
    install(FILES tools/tandrel/tandrel.bash RENAME tandrel COMPONENT tool
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()
install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tool)

set(TANDREL_STAND_INS_LIBDIR ${CMAKE_INSTALL_LIBDIR}/tandrel-stand-ins)
foreach(stand_in vizuvor Brenta32)
    get_target_property(imported ${stand_in} IMPORTED)
    if(NOT imported)
        # A Windows host finds a DLL beside its program, so the DLLs go to bin all the same.
        install(TARGETS ${stand_in} EXPORT tandrelStandInTargets
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
            LIBRARY DESTINATION ${TANDREL_STAND_INS_LIBDIR} COMPONENT runtime
                    NAMELINK_COMPONENT development
            ARCHIVE DESTINATION ${TANDREL_STAND_INS_LIBDIR} COMPONENT development)
    endif()
endforeach()
install(FILES stand-ins/vizuvor/vizuvor.h stand-ins/brenta32/brenta32.h COMPONENT development
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tandrel-stand-ins)

set(TANDREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tandrel)
install(EXPORT tandrelTargets NAMESPACE tandrel:: DESTINATION ${TANDREL_CMAKE_DIR}
    COMPONENT development)
install(EXPORT tandrelStandInTargets NAMESPACE tandrel:: DESTINATION ${TANDREL_CMAKE_DIR}
    COMPONENT development)
configure_package_config_file(cmake/tandrelConfig.cmake.in
    ${CMAKE_BINARY_DIR}/tandrelConfig.cmake INSTALL_DESTINATION ${TANDREL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/tandrelConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
# The pkg-config file finds the prefix from its own place, so that an installed tree can move.
file(RELATIVE_PATH TANDREL_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/tandrel.pc.in ${CMAKE_BINARY_DIR}/tandrel.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tandrelConfig.cmake ${CMAKE_BINARY_DIR}/tandrelConfigVersion.cmake
    DESTINATION ${TANDREL_CMAKE_DIR} COMPONENT development)
install(FILES ${CMAKE_BINARY_DIR}/tandrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
