# What the DLL carries for Windows hosts beyond mingw's own import library: a version resource,
# and tandrel.lib, an import library of the C interface that MSVC links (made with dlltool from
# c_api/tandrel.def; MSVC cannot use the C++ classes, whose names carry GCC's mangling).
enable_language(RC)
configure_file(platform/win32/version.rc.in ${CMAKE_BINARY_DIR}/tandrel_version.rc @ONLY)
target_sources(tandrel PRIVATE ${CMAKE_BINARY_DIR}/tandrel_version.rc)

find_program(TANDREL_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
set(TANDREL_MSVC_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/msvc/tandrel.lib)
add_custom_command(OUTPUT ${TANDREL_MSVC_IMPORT_LIBRARY}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/msvc
    COMMAND ${TANDREL_DLLTOOL} --machine i386:x86-64 --input-def ${PROJECT_SOURCE_DIR}/c_api/tandrel.def
            --dllname tandrel.dll --output-lib ${TANDREL_MSVC_IMPORT_LIBRARY}
    DEPENDS ${PROJECT_SOURCE_DIR}/c_api/tandrel.def
    COMMENT "tandrel.lib, the import library for MSVC")
add_custom_target(tandrel_msvc_import ALL DEPENDS ${TANDREL_MSVC_IMPORT_LIBRARY})
install(FILES ${TANDREL_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tandrel)
