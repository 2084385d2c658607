# Packages made with CPack from the install components (cmake/install.cmake): on Linux three
# Debian packages, libtandrelN (runtime), libtandrel-dev (development) and tandrel (tool); on
# Windows one zip of everything. scripts/package.sh makes and checks both.
if(WIN32)
    # tandrel.exe carries a version resource as the DLL does.
    configure_file(tools/tandrel/version.rc.in ${CMAKE_BINARY_DIR}/tandrel_cli_version.rc @ONLY)
    target_sources(tandrel_cli PRIVATE ${CMAKE_BINARY_DIR}/tandrel_cli_version.rc)
endif()

# Debian wants files of its own in every package and a compressed manual page; a plain install
# keeps the page as it is.
option(TANDREL_DEBIAN_PACKAGE "Install for the Debian packages (their copyright and changelog)" OFF)
set(TANDREL_PACKAGE_MAINTAINER "The Tandrel developers <developers@tandrel.invalid>"
    CACHE STRING "The maintainer the Debian packages name")

set(CPACK_PACKAGE_NAME tandrel)
set(CPACK_PACKAGE_VENDOR "The Tandrel developers")
set(CPACK_PACKAGE_CONTACT ${TANDREL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_COMPONENTS_ALL runtime development tool)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME tandrel-${PROJECT_VERSION}-win64)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_FILE_NAME tandrel-${PROJECT_VERSION}-Linux)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
    set(runtime_package libtandrel${PROJECT_VERSION_MAJOR})
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtime_package})
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtandrel-dev)
    set(CPACK_DEBIAN_TOOL_PACKAGE_NAME tandrel)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
    # The shlibs file lets other packages' shlibdeps find the library; the library is the only
    # thing in the runtime package that others link, the stand-ins live in a private folder.
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
    # lintian wants the ldconfig trigger beside the scripts that CPack writes.
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    # The tool and the library need libraries of the runtime package, which no installed package
    # owns while they are being built: dpkg-shlibdeps finds them in its staging folder, and the
    # Depends on the runtime package come from the components' own dependencies.
    set(staged ${CMAKE_BINARY_DIR}/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_FILE_NAME}/runtime)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
        ${staged}/${CMAKE_INSTALL_FULL_LIBDIR} ${staged}/${CMAKE_INSTALL_FULL_LIBDIR}/tandrel-stand-ins)
    set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
        "advisory locks and working copies of data files (shared library)
Tandrel guards a data file while it is edited, possibly by several people on
several machines that share a folder: an advisory lock file beside the file
that names its holder, a working copy that is later committed or rolled back,
and the identity of the user and machine.

This package holds the shared library and the stand-ins of the settings and
archive libraries that it loads.")
    set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
        "advisory locks and working copies of data files (development files)
Tandrel guards a data file while it is edited, possibly by several people on
several machines that share a folder.

This package holds the C++ and C headers, the link library, a CMake package
(find_package(tandrel)) and a pkg-config file.")
    set(CPACK_DEBIAN_TOOL_DESCRIPTION
        "command-line host of the Tandrel file locks
tandrel tells who holds a guarded file and since when, runs editing sessions
that commit or roll back their working copy, clears locks that a crashed
session left behind, and tells what a shared folder guarantees to the
computers that share it.")

    if(TANDREL_DEBIAN_PACKAGE)
        # Reproducible: the date is SOURCE_DATE_EPOCH's when it is set.
        string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
        set(debian ${CMAKE_BINARY_DIR}/debian)
        file(MAKE_DIRECTORY ${debian})
        file(WRITE ${debian}/changelog.Debian
            "tandrel (${PROJECT_VERSION}-1) unstable; urgency=medium\n\n"
            "  * Packaged from the upstream tree; see CHANGELOG.md of the tandrel\n"
            "    package for the changes.\n\n"
            " -- ${TANDREL_PACKAGE_MAINTAINER}  ${date}\n")
        execute_process(COMMAND gzip -9nc ${debian}/changelog.Debian
            OUTPUT_FILE ${debian}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
        execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/man/tandrel.1
            OUTPUT_FILE ${debian}/tandrel.1.gz COMMAND_ERROR_IS_FATAL ANY)
        install(FILES ${debian}/tandrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT tool)
        foreach(component runtime development tool)
            string(TOUPPER ${component} upper)
            install(FILES ${debian}/changelog.Debian.gz COMPONENT ${component}
                DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
            install(FILES ${PROJECT_SOURCE_DIR}/LICENSE RENAME copyright COMPONENT ${component}
                DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
        endforeach()
    endif()
endif()
include(CPack)
