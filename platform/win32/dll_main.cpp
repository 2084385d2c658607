// The DLL's entry point. It takes and gives back the TLS slot of the DLL's per-thread state and
// the run-time library's reserve of exceptions, and nothing else: TlsAlloc, TlsFree and HeapFree
// are what the loader lock allows. Both go after every static object of the DLL, whose
// destructors end the library's own thread (locking/heartbeat.cpp), which may use its state
// until then.
#include "platform/win32/thread_state.h"
#include "platform/win32/windows_support.h"

namespace __gnu_cxx {
void __freeres(); // libstdc++: frees the reserve that exceptions fall back on when memory is short
} // namespace __gnu_cxx

namespace {

bool g_unloading = false; // by FreeLibrary, not at the end of the process

// libstdc++ takes its reserve of exceptions from the heap as the DLL is loaded and never gives it
// back: every load and unload of a host would lose it. It goes as the DLL's last static object is
// destroyed, after every other one, so that none can still throw into it. Constructed first, this
// one is destroyed last; the C run-time destroys them after DllMain has seen the detach.
struct ExceptionReserve {
    ~ExceptionReserve() {
        if (!g_unloading) return;
        tandrel::platform::win32::thread_state_end();
        __gnu_cxx::__freeres();
    }
};
__attribute__((init_priority(101))) ExceptionReserve g_reserve;

} // namespace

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
        g_unloading = reserved == nullptr;
        break;
    default:
        break;
    }
    return TRUE;
}
