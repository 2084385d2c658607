// The DLL's entry point. Nothing happens when the library is loaded or unloaded.
#include "platform/win32/windows_support.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
