# cmake --install: the public headers, the library (with its import libraries on Windows), the
# command-line host with its manual page and bash completion, a CMake package and a pkg-config
# file, so that a project finds it with find_package(tandrel) or pkg-config. The stand-ins of the
# maker's libraries are a component of their own ("stand-ins"), in folders of their own, so that
# they never pass for the maker's real libraries.
include(CMakePackageConfigHelpers)

install(TARGETS tandrel tandrel_cli EXPORT tandrelTargets COMPONENT tandrel
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT tandrel
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/tandrel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT tandrel)
install(FILES ${CMAKE_BINARY_DIR}/man/tandrel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT tandrel)
install(FILES tools/tandrel/tandrel.bash RENAME tandrel COMPONENT tandrel
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tandrel)

set(TANDREL_STAND_INS_LIBDIR ${CMAKE_INSTALL_LIBDIR}/tandrel-stand-ins)
foreach(stand_in vizuvor Brenta32)
    get_target_property(imported ${stand_in} IMPORTED)
    if(NOT imported)
        # A Windows host finds a DLL beside its program, so the DLLs go to bin all the same.
        install(TARGETS ${stand_in} EXPORT tandrelStandInTargets COMPONENT stand-ins
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
            LIBRARY DESTINATION ${TANDREL_STAND_INS_LIBDIR}
            ARCHIVE DESTINATION ${TANDREL_STAND_INS_LIBDIR})
    endif()
endforeach()
install(FILES stand-ins/vizuvor/vizuvor.h stand-ins/brenta32/brenta32.h COMPONENT stand-ins
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tandrel-stand-ins)

set(TANDREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tandrel)
install(EXPORT tandrelTargets NAMESPACE tandrel:: DESTINATION ${TANDREL_CMAKE_DIR}
    COMPONENT tandrel)
install(EXPORT tandrelStandInTargets NAMESPACE tandrel:: DESTINATION ${TANDREL_CMAKE_DIR}
    COMPONENT stand-ins)
configure_package_config_file(cmake/tandrelConfig.cmake.in
    ${CMAKE_BINARY_DIR}/tandrelConfig.cmake INSTALL_DESTINATION ${TANDREL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/tandrelConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
# The pkg-config file finds the prefix from its own place, so that an installed tree can move.
file(RELATIVE_PATH TANDREL_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/tandrel.pc.in ${CMAKE_BINARY_DIR}/tandrel.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tandrelConfig.cmake ${CMAKE_BINARY_DIR}/tandrelConfigVersion.cmake
    DESTINATION ${TANDREL_CMAKE_DIR} COMPONENT tandrel)
install(FILES ${CMAKE_BINARY_DIR}/tandrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT tandrel)
