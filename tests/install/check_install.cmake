# Installs the build into a fresh prefix and consumes it as a user's project would: through the
# CMake package and, on Linux, through pkg-config; then runs each consumer and the installed host.
# With WINE (the cross build), the consumers are mingw programs linked against the installed
# import libraries and run under Wine beside the installed DLLs. LIBDIR is the build's library
# folder under the prefix (lib/x86_64-linux-gnu, say, for a Debian prefix of /usr).
set(prefix ${BUILD}/install-test/prefix)
set(consumer ${BUILD}/install-test/consumer)
file(REMOVE_RECURSE ${BUILD}/install-test)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(failed)
        message(FATAL_ERROR "${ARGN} failed:\n${out}")
    endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
foreach(file share/man/man1/tandrel.1 share/bash-completion/completions/tandrel
        share/doc/tandrel/LICENSE include/tandrel/version.h include/tandrel-stand-ins/vizuvor.h)
    if(NOT EXISTS ${prefix}/${file})
        message(FATAL_ERROR "${file} is not installed")
    endif()
endforeach()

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
