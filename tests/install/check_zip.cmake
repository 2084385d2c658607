# Checks the Windows zip as a Windows user meets it: unpacked, it holds the DLLs, the tool, the
# headers, both import libraries, the licence and the README, and neither a manual page nor a bash
# completion; tandrel.exe carries a version resource and runs under Wine; the CMake package gives
# MSVC tandrel.lib and mingw libtandrel.dll.a; a mingw consumer project links and runs.
# -DZIP=the zip -DWORK=a fresh folder -DSOURCE=the source tree -DWINE=cmake/wine-run.sh
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(failed)
        message(FATAL_ERROR "${ARGN} failed:\n${out}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK}/unpacked)
file(MAKE_DIRECTORY ${WORK}/unpacked)
file(ARCHIVE_EXTRACT INPUT ${ZIP} DESTINATION ${WORK}/unpacked)
file(GLOB root LIST_DIRECTORIES true ${WORK}/unpacked/*)
list(LENGTH root folders)
if(NOT folders EQUAL 1)
    message(FATAL_ERROR "the zip does not hold one folder: ${root}")
endif()

foreach(file bin/tandrel.dll bin/vizuvor.dll bin/Brenta32.dll bin/tandrel.exe
        include/tandrel/tandrel.h include/tandrel/tandrel_c.h lib/tandrel.lib lib/libtandrel.dll.a
        lib/cmake/tandrel/tandrelConfig.cmake share/doc/tandrel/LICENSE
        share/doc/tandrel/README.md share/doc/tandrel/CHANGELOG.md)
    if(NOT EXISTS ${root}/${file})
        message(FATAL_ERROR "the zip lacks ${file}")
    endif()
endforeach()
file(GLOB_RECURSE unix_only RELATIVE ${root} ${root}/share/man/* ${root}/share/bash-completion/*
     ${root}/*.so)
if(unix_only)
    message(FATAL_ERROR "the zip holds files that Windows has no use for: ${unix_only}")
endif()

file(STRINGS ${SOURCE}/include/tandrel/version.h version REGEX "define TANDREL_VERSION \"")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" version "${version}")
foreach(program tandrel.exe tandrel.dll)
    # Version resources keep their texts in UTF-16.
    file(STRINGS ${root}/bin/${program} found ENCODING UTF-16LE REGEX "^${program}$")
    file(STRINGS ${root}/bin/${program} found_version ENCODING UTF-16LE REGEX "^${version}$")
    if(NOT found OR NOT found_version)
        message(FATAL_ERROR "${program} carries no version resource of ${version}")
    endif()
endforeach()

run(${WINE} ${root}/bin/tandrel.exe --version)
if(NOT output MATCHES "tandrel ${version}")
    message(FATAL_ERROR "tandrel.exe --version says: ${output}")
endif()
run(${WINE} ${root}/bin/tandrel.exe kind qrx)

foreach(case "ON;tandrel.lib" "OFF;libtandrel.dll.a")
    list(GET case 0 as_msvc)
    list(GET case 1 expected)
    run(${CMAKE_COMMAND} -S ${SOURCE}/tests/install/import_library -B ${WORK}/import-${as_msvc}
        -DAS_MSVC=${as_msvc} -DEXPECTED=${expected} -Dtandrel_DIR=${root}/lib/cmake/tandrel)
endforeach()

run(${CMAKE_COMMAND} -S ${SOURCE}/tests/install/consumer -B ${WORK}/consumer -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/mingw-w64.toolchain.cmake
    -DCMAKE_EXE_LINKER_FLAGS=-static -Dtandrel_DIR=${root}/lib/cmake/tandrel)
run(${CMAKE_COMMAND} --build ${WORK}/consumer)
# A Windows program finds its DLLs beside it.
file(COPY ${WORK}/consumer/consumer.exe DESTINATION ${root}/bin)
run(${WINE} ${root}/bin/consumer.exe)
message(STATUS "the zip serves a Windows user and a mingw consumer project")
