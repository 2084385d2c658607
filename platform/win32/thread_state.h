// The per-thread state that the library keeps on Windows in a TLS slot of its own: the calling
// thread's last failure, and in the DLL the state of C++ exceptions too (exception_state.cpp),
// with the steps of DllMain that make and end it. Nothing of it is a thread_local, which
// mingw-w64 compiles to emutls over winpthread, whose slots are never given back.
#ifndef TANDREL_PLATFORM_WIN32_THREAD_STATE_H
#define TANDREL_PLATFORM_WIN32_THREAD_STATE_H

#include "platform/backend.h"

namespace tandrel::platform::win32 {

// The C++ ABI's __cxa_eh_globals, as exception_state.cpp uses it.
struct ExceptionGlobals {
    void* caught_exceptions;
    unsigned int uncaught_exceptions;
};

// What one thread keeps. Made the first time the thread needs it, zero-filled.
struct ThreadState {
    ExceptionGlobals exceptions;
    backend::ThreadFailure failure;
};

// The calling thread's state, made when make is set; null when there is none (or no memory, or
// no slot). It leaves the last error as it found it.
ThreadState* thread_state(bool make);

// As the DLL is loaded: takes the slot. False when there is none to be had. A program that links
// the library's objects takes it the first time a thread needs it instead.
bool thread_state_begin();
// As a thread ends: gives back what it kept.
void thread_state_thread_ends();
// As the DLL is unloaded by FreeLibrary: gives back what every thread kept, and the slot.
void thread_state_end();

} // namespace tandrel::platform::win32

#endif
