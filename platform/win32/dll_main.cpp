// The DLL's entry point. It takes and gives back the TLS slot of the DLL's per-thread state and
// nothing else: TlsAlloc, TlsFree and HeapFree are what the loader lock allows.
#include "platform/win32/thread_state.h"
#include "platform/win32/windows_support.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    namespace win32 = tandrel::platform::win32;
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return win32::thread_state_begin() ? TRUE : FALSE;
    case DLL_THREAD_DETACH:
        win32::thread_state_thread_ends();
        break;
    case DLL_PROCESS_DETACH:
        // reserved is null for FreeLibrary. At the end of the process the other threads are gone
        // already, perhaps while holding a lock, and the memory goes with the process.
        if (reserved == nullptr) win32::thread_state_end();
        break;
    default:
        break;
    }
    return TRUE;
}
