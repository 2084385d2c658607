// The one way the Win32 back end includes <windows.h>: lean, without the min and max macros,
// and for Windows 7 and later, so that mingw-w64 declares what we use.
#ifndef TANDREL_PLATFORM_WIN32_WINDOWS_SUPPORT_H
#define TANDREL_PLATFORM_WIN32_WINDOWS_SUPPORT_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif

#include <windows.h>

#include <nb30.h>     // needs the types of <windows.h>
#include <winternl.h> // likewise

#include <atomic>

namespace tandrel::platform::win32 {

// A function of a system library that the DLL does not link to (ntdll's, or Wine's own), looked up
// once and kept in cache: null when the library does not have it. No guard of a local static,
// which under mingw-w64 is winpthread's and would stay with the DLL; two threads that look at
// once find the same address.
inline void* system_function(std::atomic<void*>* cache, const char* module, const char* name) {
    void* const kAbsent = cache; // the cache's own address stands for "looked, not there"
    void* found = cache->load(std::memory_order_acquire);
    if (found == nullptr) {
        found = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(module), name));
        if (found == nullptr) found = kAbsent;
        cache->store(found, std::memory_order_release);
    }
    return found == kAbsent ? nullptr : found;
}

// Others may read, write and delete while the handle is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A second handle of the same object, in this process; null when there is none.
HANDLE duplicate_handle(HANDLE handle);

// The mark of a lock file's holder, taken without waiting, and dropped (lock_file.cpp).
bool lock_mark(HANDLE file);
void unlock_mark(HANDLE file);

// What the folder of path lists under its last component, against a file index (lock_file.cpp).
enum class Listed {
    kSame,       // that file
    kOther,      // another file
    kMissing,    // nothing of that name
    kCannotTell, // the folder could not be asked
};
Listed index_in_folder(const char* path, LONGLONG index);
// Looks up the system function that index_in_folder calls, which takes the loader lock the first
// time, so that a thread that renews a lock never needs that lock (heartbeat.cpp).
void look_up_index_query();

// Whether this runs under Wine, told by the export of Wine's own ntdll, which Windows does not
// have; nothing links to it.
bool under_wine();

// Copies the rest of in to the position of out; false, with the last error set, when it failed.
bool pump(HANDLE in, HANDLE out);

// Whether an open file is a plain file: no folder, reparse point or device.
bool is_plain(HANDLE file);

// Opens an existing plain file to read as the source of a copy, never through a reparse point;
// INVALID_HANDLE_VALUE for anything else (durable_files.cpp).
HANDLE open_source(const char* path);

} // namespace tandrel::platform::win32

#endif
