# cmake --install: the public headers, the library (with its import library on Windows), the
# stand-ins of the maker's libraries, the command-line host, and a CMake package, so that a
# project finds it with find_package(tandrel) and links tandrel::tandrel.
include(CMakePackageConfigHelpers)

set(TANDREL_INSTALLED tandrel tandrel_cli)
foreach(stand_in vizuvor Brenta32)
    get_target_property(imported ${stand_in} IMPORTED)
    if(NOT imported)
        list(APPEND TANDREL_INSTALLED ${stand_in})
    endif()
endforeach()

install(TARGETS ${TANDREL_INSTALLED} EXPORT tandrelTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/tandrel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES stand-ins/vizuvor/vizuvor.h stand-ins/brenta32/brenta32.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(FILES ${CMAKE_BINARY_DIR}/man/tandrel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES tools/tandrel/tandrel.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME tandrel)

set(TANDREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tandrel)
install(EXPORT tandrelTargets NAMESPACE tandrel:: DESTINATION ${TANDREL_CMAKE_DIR})
configure_package_config_file(cmake/tandrelConfig.cmake.in
    ${CMAKE_BINARY_DIR}/tandrelConfig.cmake INSTALL_DESTINATION ${TANDREL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/tandrelConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/tandrelConfig.cmake ${CMAKE_BINARY_DIR}/tandrelConfigVersion.cmake
    DESTINATION ${TANDREL_CMAKE_DIR})
