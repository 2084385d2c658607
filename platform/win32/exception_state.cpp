// The per-thread state of C++ exceptions in the DLL, kept in the DLL's own TLS slot
// (thread_state.cpp).
//
// libstdc++ keeps it in a thread_local, which mingw-w64 compiles to emutls over winpthread: the
// TLS slots that those take are never given back, so a host that loads and unloads the DLL again
// and again runs out of them. The two functions below take the place of libstdc++'s own (the
// linker takes the DLL's definition and never looks for them in the archive); the layout is the
// C++ ABI's __cxa_eh_globals. Only the DLL has them: a program that links the library's objects
// keeps the run-time library's own.
#include <cxxabi.h>

#include <exception>

#include "platform/win32/thread_state.h"

namespace __cxxabiv1 {

struct __cxa_eh_globals {
    __cxa_exception* caughtExceptions;
    unsigned int uncaughtExceptions;
};

} // namespace __cxxabiv1

namespace {

static_assert(sizeof(__cxxabiv1::__cxa_eh_globals) ==
                  sizeof(tandrel::platform::win32::ExceptionGlobals),
              "the exception state keeps the ABI's layout");

__cxxabiv1::__cxa_eh_globals* globals() {
    tandrel::platform::win32::ThreadState* state = tandrel::platform::win32::thread_state(true);
    // As libstdc++ does when it cannot have the state: an exception cannot be handled without it.
    if (state == nullptr) std::terminate();
    return reinterpret_cast<__cxxabiv1::__cxa_eh_globals*>(&state->exceptions);
}

} // namespace

extern "C" {

__cxxabiv1::__cxa_eh_globals* __cxa_get_globals() noexcept {
    return globals();
}

__cxxabiv1::__cxa_eh_globals* __cxa_get_globals_fast() noexcept {
    return globals();
}

} // extern "C"
