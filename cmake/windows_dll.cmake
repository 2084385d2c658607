# What the DLL carries for Windows hosts beyond mingw's own import library: its entry point and
# its own per-thread state of exceptions, a version resource, and tandrel.lib, an import library
# of the C interface that MSVC links (made with dlltool from c_api/tandrel.def; MSVC cannot use
# the C++ classes, whose names carry GCC's mangling). A release DLL is stripped, its debugging
# information kept beside it in tandrel.dll.debug, which a debugger finds through its debuglink.
enable_language(RC)
configure_file(platform/win32/version.rc.in ${CMAKE_BINARY_DIR}/tandrel_version.rc @ONLY)
# Only the DLL has them: a program that links the library's objects keeps the run-time library's
# own exception state and entry point; the TLS slot itself is in the objects (thread_state.cpp).
target_sources(tandrel PRIVATE ${CMAKE_BINARY_DIR}/tandrel_version.rc
    platform/win32/dll_main.cpp platform/win32/exception_state.cpp)
target_include_directories(tandrel PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
tandrel_warnings(tandrel)

find_program(TANDREL_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
set(TANDREL_MSVC_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/msvc/tandrel.lib)
# Run in its own folder with a relative output, so that the members are named after tandrel.lib
# alone and not after the folder the build happened in.
add_custom_command(OUTPUT ${TANDREL_MSVC_IMPORT_LIBRARY}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/msvc
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/msvc
            ${TANDREL_DLLTOOL} --machine i386:x86-64 --input-def ${PROJECT_SOURCE_DIR}/c_api/tandrel.def
            --dllname tandrel.dll --output-lib tandrel.lib
    DEPENDS ${PROJECT_SOURCE_DIR}/c_api/tandrel.def
    COMMENT "tandrel.lib, the import library for MSVC")
add_custom_target(tandrel_msvc_import ALL DEPENDS ${TANDREL_MSVC_IMPORT_LIBRARY})
install(FILES ${TANDREL_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT development)

if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    find_program(TANDREL_OBJCOPY NAMES x86_64-w64-mingw32-objcopy REQUIRED)
    add_custom_command(TARGET tandrel POST_BUILD
        COMMAND ${TANDREL_OBJCOPY} --only-keep-debug tandrel.dll tandrel.dll.debug
        COMMAND ${TANDREL_OBJCOPY} --strip-debug --strip-unneeded tandrel.dll
        COMMAND ${TANDREL_OBJCOPY} --add-gnu-debuglink=tandrel.dll.debug tandrel.dll
        WORKING_DIRECTORY $<TARGET_FILE_DIR:tandrel>
        COMMENT "tandrel.dll stripped, its debugging information in tandrel.dll.debug")
    install(FILES $<TARGET_FILE_DIR:tandrel>/tandrel.dll.debug DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT runtime)
endif()
