// Fork handlers on POSIX, and the pthread mutex under a ProcessLock. Registered from the library
// itself, the handlers go with it when it unloads.
#include "platform/backend.h"
#include "platform/process_lock.h"

#include <pthread.h>

namespace tandrel::platform::backend {

static_assert(sizeof(pthread_mutex_t) <= kNativeLockSize && alignof(pthread_mutex_t) <= 16,
              "a ProcessLock keeps room for the mutex");

void watch_forks(void (*before)(), void (*in_parent)(), void (*in_child)()) {
    pthread_atfork(before, in_parent, in_child);
}

// Adaptive: a lock of the library is held for a few microseconds (a lookup, the read of a queue),
// so a thread that finds it taken spins for a moment before it sleeps. Threads that lock files of
// their own folders at once otherwise spend more on sleeping and waking each other than on the
// lookups themselves.
void native_lock_init(void* storage) {
    pthread_mutexattr_t attributes;
    const bool adaptive = pthread_mutexattr_init(&attributes) == 0;
    if (adaptive) pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(static_cast<pthread_mutex_t*>(storage), adaptive ? &attributes : nullptr);
    if (adaptive) pthread_mutexattr_destroy(&attributes);
}

void native_lock_take(void* storage) {
    pthread_mutex_lock(static_cast<pthread_mutex_t*>(storage));
}

void native_lock_give(void* storage) {
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(storage));
}

void native_lock_end(void* storage) {
    pthread_mutex_destroy(static_cast<pthread_mutex_t*>(storage));
}

} // namespace tandrel::platform::backend
