// The per-thread state that the DLL keeps for C++ exceptions, in a TLS slot of its own, and the
// steps of DllMain that make and end it (thread_state.cpp). Only the DLL has them: a program that
// links the library's objects keeps the run-time library's own.
#ifndef TANDREL_PLATFORM_WIN32_THREAD_STATE_H
#define TANDREL_PLATFORM_WIN32_THREAD_STATE_H

namespace tandrel::platform::win32 {

// As the DLL is loaded: takes the slot. False when there is none to be had.
bool thread_state_begin();
// As a thread ends: gives back what it kept.
void thread_state_thread_ends();
// As the DLL is unloaded by FreeLibrary: gives back what every thread kept, and the slot.
void thread_state_end();

} // namespace tandrel::platform::win32

#endif
