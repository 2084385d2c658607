// The failure points of the Win32 back end: each records why for the calling thread, from the
// last error or from a cause it knows better, and gives the entry's failed result. The last
// error stays as it was, for a host that asks GetLastError() itself.
//
//     if (file == INVALID_HANDLE_VALUE) return win32::failed<HANDLE>(nullptr, path);
#ifndef TANDREL_PLATFORM_WIN32_FAILURE_H
#define TANDREL_PLATFORM_WIN32_FAILURE_H

#include "platform/backend.h"
#include "platform/win32/windows_support.h"

namespace tandrel::platform::win32 {

template <class T> T failed(T result, const char* path, DWORD error = GetLastError()) {
    backend::fail(error, path);
    return result;
}

// A cause that the last error does not carry (kept with it when it has one).
template <class T> T failed_as(Cause cause, T result, const char* path, DWORD error = 0) {
    const DWORD saved = GetLastError();
    set_failure(cause, error, path);
    SetLastError(saved);
    return result;
}

// Whether a name of path is longer than any Windows file system keeps (255 characters): a
// creation of it is refused as ERROR_FILENAME_EXCED_RANGE before it is tried, since Wine, for
// one, reports such a name as not found.
inline bool name_too_long(const char* path) {
    size_t run = 0;
    for (const char* c = path; c != nullptr && *c != '\0'; ++c) {
        run = *c == '\\' || *c == '/' ? 0 : run + 1;
        if (run > 255) return true;
    }
    return false;
}

} // namespace tandrel::platform::win32

#endif
