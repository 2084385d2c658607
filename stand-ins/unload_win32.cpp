// What a stand-in DLL gives back as it is unloaded: libstdc++'s reserve of exceptions, which the
// run-time library takes from the heap at every load and never frees (see the DLL's own entry
// point, platform/win32/dll_main.cpp, which does the same).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace __gnu_cxx {
void __freeres();
} // namespace __gnu_cxx

namespace {

bool g_unloading = false; // by FreeLibrary, not at the end of the process

// Constructed first, destroyed last, after every static object that could still throw.
struct ExceptionReserve {
    ~ExceptionReserve() {
        if (g_unloading) __gnu_cxx::__freeres();
    }
};
__attribute__((init_priority(101))) ExceptionReserve g_reserve;

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH) g_unloading = reserved == nullptr;
    return TRUE;
}
