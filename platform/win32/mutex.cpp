// Named mutexes on Windows. The names carry no namespace prefix, so each session has its own.
#include "platform/backend.h"
#include "platform/win32/windows_support.h"

#include <stdio.h>

namespace tandrel::platform::backend {

HANDLE open_mutex(const char* name) {
    return CreateMutexA(nullptr, FALSE, name);
}

WaitResult wait_mutex(HANDLE mutex, uint32_t milliseconds) {
    if (mutex == nullptr) return WaitResult::kFailed;
    switch (WaitForSingleObject(mutex, milliseconds)) {
    case WAIT_OBJECT_0:
        return WaitResult::kObtained;
    case WAIT_ABANDONED:
        return WaitResult::kAbandoned;
    case WAIT_TIMEOUT:
        return WaitResult::kTimedOut;
    default:
        return WaitResult::kFailed;
    }
}

int release_mutex(HANDLE mutex) {
    return mutex != nullptr && ReleaseMutex(mutex);
}

HANDLE duplicate_mutex(HANDLE mutex) {
    return win32::duplicate_handle(mutex);
}

void close_mutex(HANDLE mutex) {
    if (mutex != nullptr) CloseHandle(mutex);
}

// Windows names the object itself, in the session's namespace.
void mutex_place(const char* name, char* out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return;
    snprintf(out, capacity, "%s", name != nullptr ? name : "");
}

} // namespace tandrel::platform::backend
