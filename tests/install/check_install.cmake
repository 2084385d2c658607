# Installs the build into a fresh prefix and consumes it as a user's project would: through the
# CMake package and, on Linux, through pkg-config; then runs each consumer and the installed host.
# With WINE (the cross build), the consumers are mingw programs linked against the installed
# import libraries and run under Wine beside the installed DLLs. Each component is also installed
# alone beside the runtime, as a package of it would be: the tool runs and a project builds.
# LIBDIR is the build's library folder under the prefix (lib/x86_64-linux-gnu, say, for a Debian
# prefix of /usr).
set(prefix ${BUILD}/install-test/prefix)
set(consumer ${BUILD}/install-test/consumer)
file(REMOVE_RECURSE ${BUILD}/install-test)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(failed)
        message(FATAL_ERROR "${ARGN} failed:\n${out}")
    endif()
endfunction()

function(install_components into)
    foreach(component ${ARGN})
        run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${into} --component ${component})
    endforeach()
endfunction()

function(require into)
    foreach(file ${ARGN})
        if(NOT EXISTS ${into}/${file})
            message(FATAL_ERROR "${file} is not installed in ${into}")
        endif()
    endforeach()
endfunction()

function(absent into)
    foreach(pattern ${ARGN})
        file(GLOB_RECURSE found RELATIVE ${into} ${into}/${pattern})
        if(found)
            message(FATAL_ERROR "${found} should not be installed in ${into}")
        endif()
    endforeach()
endfunction()

if(WINE)
    set(program .exe)
    set(dev_files ${LIBDIR}/libtandrel.dll.a ${LIBDIR}/tandrel.lib)
    set(runtime_files bin/tandrel.dll bin/vizuvor.dll bin/Brenta32.dll)
else()
    set(program)
    set(dev_files ${LIBDIR}/libtandrel.so)
    file(STRINGS ${SOURCE}/include/tandrel/version.h major REGEX "define TANDREL_VERSION_MAJOR ")
    string(REGEX REPLACE ".* ([0-9]+).*" "\\1" major "${major}")
    set(runtime_files ${LIBDIR}/libtandrel.so.${major} ${LIBDIR}/tandrel-stand-ins/libvizuvor.so
        ${LIBDIR}/tandrel-stand-ins/libBrenta32.so)
endif()

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
require(${prefix} include/tandrel/version.h include/tandrel-stand-ins/vizuvor.h
    share/doc/tandrel/LICENSE share/doc/tandrel/README.md share/doc/tandrel/CHANGELOG.md
    bin/tandrel${program} ${runtime_files} ${dev_files})
if(WINE)
    absent(${prefix} share/man/* share/bash-completion/*)
else()
    require(${prefix} share/man/man1/tandrel.1 share/bash-completion/completions/tandrel)
endif()

# The runtime alone: nothing to build with, no program.
set(apart ${BUILD}/install-test/apart)
install_components(${apart}/runtime runtime)
require(${apart}/runtime ${runtime_files} share/doc/tandrel/LICENSE)
absent(${apart}/runtime include/* bin/tandrel${program} ${LIBDIR}/cmake/* share/man/* ${dev_files})
# Runtime and tool: the tool starts.
install_components(${apart}/tool runtime tool)
absent(${apart}/tool include/* ${LIBDIR}/cmake/*)
if(WINE)
    run(${WINE} ${apart}/tool/bin/tandrel.exe kind qrx)
else()
    run(${apart}/tool/bin/tandrel kind qrx)
endif()
# Runtime and development: a project builds and runs, without the tool.
install_components(${apart}/dev runtime development)
absent(${apart}/dev bin/tandrel${program} share/man/*)
if(WINE)
    run(${CMAKE_COMMAND} -S ${SOURCE}/tests/install/consumer -B ${apart}/consumer -G Ninja
        -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/mingw-w64.toolchain.cmake
        -DCMAKE_EXE_LINKER_FLAGS=-static -Dtandrel_DIR=${apart}/dev/${LIBDIR}/cmake/tandrel)
    run(${CMAKE_COMMAND} --build ${apart}/consumer)
    file(COPY ${apart}/consumer/consumer.exe DESTINATION ${apart}/dev/bin)
    run(${WINE} ${apart}/dev/bin/consumer.exe)
else()
    run(${CMAKE_COMMAND} -S ${SOURCE}/tests/install/consumer -B ${apart}/consumer -G Ninja
        -DCMAKE_PREFIX_PATH=${apart}/dev)
    run(${CMAKE_COMMAND} --build ${apart}/consumer)
    run(${apart}/consumer/consumer)
endif()

if(WINE)
    run(${CMAKE_COMMAND} -S ${SOURCE}/tests/install/consumer -B ${consumer} -G Ninja
        -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/mingw-w64.toolchain.cmake
        -DCMAKE_EXE_LINKER_FLAGS=-static -Dtandrel_DIR=${prefix}/${LIBDIR}/cmake/tandrel)
    run(${CMAKE_COMMAND} --build ${consumer})
    # A Windows program finds its DLLs beside it.
    file(COPY ${consumer}/consumer.exe DESTINATION ${prefix}/bin)
    run(${WINE} ${prefix}/bin/consumer.exe)
    run(${WINE} ${prefix}/bin/tandrel.exe kind qrx)
else()
    run(${CMAKE_COMMAND} -S ${SOURCE}/tests/install/consumer -B ${consumer} -G Ninja
        -DCMAKE_PREFIX_PATH=${prefix})
    run(${CMAKE_COMMAND} --build ${consumer})
    run(${consumer}/consumer)
    run(${prefix}/bin/tandrel kind qrx)

    # pkg-config, as a Makefile would use it.
    set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
    execute_process(COMMAND pkg-config --cflags --libs tandrel RESULT_VARIABLE failed
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(failed)
        message(FATAL_ERROR "pkg-config does not find tandrel")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    run(c++ -std=c++17 ${SOURCE}/tests/install/consumer/main.cpp ${flags}
        -Wl,-rpath,${prefix}/${LIBDIR} -o ${consumer}/pc_consumer)
    run(${consumer}/pc_consumer)
    run(bash -c "source ${prefix}/share/bash-completion/completions/tandrel && complete -p tandrel")
    # The manual page reads without a single warning.
    execute_process(COMMAND groff -man -ww -z ${prefix}/share/man/man1/tandrel.1
                    ERROR_VARIABLE warnings RESULT_VARIABLE failed)
    if(failed OR warnings)
        message(FATAL_ERROR "tandrel.1: ${warnings}")
    endif()
endif()
message(STATUS "the installed package serves a consumer project")
