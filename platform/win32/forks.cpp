// Windows has no fork: a new process starts with none of this one's state. The lock under a
// ProcessLock is an SRWLOCK, which needs no winpthread, no thread-local storage and no clean-up,
// and may be made while the loader lock is held (the locks are made as the DLL loads).
#include "platform/backend.h"
#include "platform/process_lock.h"
#include "platform/win32/windows_support.h"

namespace tandrel::platform::backend {

static_assert(sizeof(SRWLOCK) <= kNativeLockSize && alignof(SRWLOCK) <= 16,
              "a ProcessLock keeps room for the lock");

void watch_forks(void (*)(), void (*)(), void (*)()) {}

void native_lock_init(void* storage) {
    InitializeSRWLock(static_cast<SRWLOCK*>(storage));
}

void native_lock_take(void* storage) {
    AcquireSRWLockExclusive(static_cast<SRWLOCK*>(storage));
}

void native_lock_give(void* storage) {
    ReleaseSRWLockExclusive(static_cast<SRWLOCK*>(storage));
}

void native_lock_end(void*) {}

} // namespace tandrel::platform::backend
