// Named mutexes on Windows. The names carry no namespace prefix, so each session has its own.
#include "platform/backend.h"
#include "platform/win32/failure.h"
#include "platform/win32/windows_support.h"

#include <stdio.h>

namespace tandrel::platform::backend {

HANDLE open_mutex(const char* name) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    return mutex != nullptr ? mutex : win32::failed<HANDLE>(nullptr, name);
}

WaitResult wait_mutex(HANDLE mutex, uint32_t milliseconds) {
    if (mutex == nullptr)
        return win32::failed_as(Cause::kInvalidArgument, WaitResult::kFailed, nullptr);
    switch (WaitForSingleObject(mutex, milliseconds)) {
    case WAIT_OBJECT_0:
        return WaitResult::kObtained;
    case WAIT_ABANDONED:
        return WaitResult::kAbandoned;
    case WAIT_TIMEOUT:
        return win32::failed(WaitResult::kTimedOut, nullptr, WAIT_TIMEOUT);
    default:
        return win32::failed(WaitResult::kFailed, nullptr);
    }
}

int release_mutex(HANDLE mutex) {
    if (mutex == nullptr) return win32::failed_as(Cause::kInvalidArgument, 0, nullptr);
    return ReleaseMutex(mutex) ? 1 : win32::failed(0, nullptr);
}

HANDLE duplicate_mutex(HANDLE mutex) {
    if (mutex == nullptr) return nullptr; // no handle, no copy: nothing failed
    HANDLE copy = win32::duplicate_handle(mutex);
    return copy != nullptr ? copy : win32::failed<HANDLE>(nullptr, nullptr);
}

void close_mutex(HANDLE mutex) {
    if (mutex != nullptr) CloseHandle(mutex);
}

// One mutex for every lock file of the session, as every holder before this one waits on it: the
// object's own named mutex, whatever the path.
HANDLE path_mutex(HANDLE named, const char* path) {
    return named != nullptr ? named
                            : win32::failed_as<HANDLE>(Cause::kInvalidArgument, nullptr, path);
}

// Windows names the object itself, in the session's namespace.
void mutex_place(const char* name, char* out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return;
    snprintf(out, capacity, "%s", name != nullptr ? name : "");
}

} // namespace tandrel::platform::backend
