# Checks what the DLL needs of the system: it imports from the allowed DLLs alone (none of them
# heavy for a service, no ntdll of its own, no winpthread or libgcc DLL), carries no winpthread
# thread or TLS code and no emutls, and tandrel.lib names its members after itself, not after the
# folder the build ran in.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "objdump -p failed on ${DLL}")
endif()
set(allowed KERNEL32.dll USER32.dll ADVAPI32.dll NETAPI32.dll msvcrt.dll vizuvor.dll Brenta32.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${headers}")
set(imported)
foreach(name ${names})
    string(REPLACE "DLL Name: " "" name "${name}")
    string(STRIP "${name}" name)
    list(APPEND imported ${name})
    list(FIND allowed ${name} at)
    if(at EQUAL -1)
        message(FATAL_ERROR "tandrel.dll imports ${name}, beyond ${allowed}")
    endif()
endforeach()
if(NOT imported)
    message(FATAL_ERROR "no imports read from ${DLL}")
endif()

# Symbols of the thread runtimes that leak a TLS slot per load: emutls, winpthread's threads
# and its TLS callback, and the guard of local statics (which works through winpthread).
execute_process(COMMAND ${NM} ${DLL} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed OR NOT symbols)
    message(FATAL_ERROR "nm failed on ${DLL}, or it has no symbols left to read")
endif()
foreach(symbol __emutls_get_address __dyn_tls_pthread __pthread_self_lite pthread_once
               pthread_key_create __cxa_guard_acquire __once_proxy clock_gettime)
    if(symbols MATCHES "[ \t]${symbol}\n")
        message(FATAL_ERROR "tandrel.dll carries ${symbol}")
    endif()
endforeach()

execute_process(COMMAND ${AR} t ${MSVC_LIB} OUTPUT_VARIABLE members RESULT_VARIABLE failed)
if(failed OR NOT members)
    message(FATAL_ERROR "ar t failed on ${MSVC_LIB}")
endif()
string(MAKE_C_IDENTIFIER "${BUILD}" build_name)
string(FIND "${members}" "${build_name}" at)
if(NOT at EQUAL -1 OR members MATCHES "[/\\\\]")
    message(FATAL_ERROR "tandrel.lib names its members after the build folder:\n${members}")
endif()
message(STATUS "imports: ${imported}; no emutls or winpthread threads; tandrel.lib's members are its own")
