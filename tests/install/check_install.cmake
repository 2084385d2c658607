# Installs the build into a fresh prefix, configures and builds the consumer project against it,
# and runs the consumer.
set(prefix ${BUILD}/install-test/prefix)
set(consumer ${BUILD}/install-test/consumer)
file(REMOVE_RECURSE ${BUILD}/install-test)
foreach(step
        "${CMAKE_COMMAND};--install;${BUILD};--prefix;${prefix}"
        "${CMAKE_COMMAND};-S;${SOURCE}/tests/install/consumer;-B;${consumer};-G;Ninja;-DCMAKE_PREFIX_PATH=${prefix}"
        "${CMAKE_COMMAND};--build;${consumer}"
        "${consumer}/consumer"
        "${prefix}/bin/tandrel;kind;qrx")
    execute_process(COMMAND ${step} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(failed)
        message(FATAL_ERROR "${step} failed:\n${out}")
    endif()
endforeach()
message(STATUS "the installed package serves a consumer project")
