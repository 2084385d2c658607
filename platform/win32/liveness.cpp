// Whether a lock file's holder is still there, on Windows. There is no call that only tests a
// byte-range lock, so the probe takes the mark and drops it at once; a holder that meets the
// probe's instant waits it out. An older holder without the mark is seen by its handle, which
// refuses delete sharing. And whether a process of this computer, the writer of a partial copy,
// still runs.
#include "platform/backend.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/windows_support.h"

namespace tandrel::platform::backend {

Mark probe_mark(HANDLE file) {
    if (file == nullptr) return Mark::kUnknown;
    if (win32::lock_mark(file)) {
        win32::unlock_mark(file);
        return Mark::kFree;
    }
    return GetLastError() == ERROR_LOCK_VIOLATION ? Mark::kHeld : Mark::kUnknown;
}

int delete_refused(const char* path) {
    if (path == nullptr) return 0;
    HANDLE file = CreateFileW(win32::WidePath(path).c_str(), DELETE, win32::kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return 0;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// Disks of this computer, and shares through Windows' own SMB client (UNC paths and mapped
// drives), carry byte-range locks to everyone; a drive of unknown kind is not trusted.
// The path is taken at its full length, as long as the library's paths go.
int locks_reach_all(HANDLE, const char* path) {
    if (path == nullptr) return 0;
    wchar_t full[win32::kWideCapacity];
    const DWORD length =
        GetFullPathNameW(win32::WidePath(path).c_str(), win32::kWideCapacity, full, nullptr);
    if (length == 0 || length >= win32::kWideCapacity) return 0;
    const wchar_t* at = full;
    if (at[0] == L'\\' && at[1] == L'\\' && at[2] == L'?' && at[3] == L'\\') {
        at += 4;
        if (at[0] == L'U' && at[1] == L'N' && at[2] == L'C' && at[3] == L'\\') return 1;
    }
    if (at[0] == L'\\' && at[1] == L'\\') return 1;
    if (at[0] == L'\0' || at[1] != L':' || at[2] == L'\0') return 0;
    const wchar_t root[4] = {at[0], L':', L'\\', L'\0'};
    switch (GetDriveTypeW(root)) {
    case DRIVE_FIXED:
    case DRIVE_REMOTE:
    case DRIVE_REMOVABLE:
    case DRIVE_RAMDISK:
    case DRIVE_CDROM:
        return 1;
    default:
        return 0;
    }
}

uint32_t process_id() {
    return GetCurrentProcessId();
}

// A process that may not be opened for want of rights exists, and so runs. One whose exit code
// is STILL_ACTIVE counts as running even if it ended with that code: a partial file is left
// alone a while longer, never taken from a writer that still writes it.
int process_alive(uint32_t id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

} // namespace tandrel::platform::backend
