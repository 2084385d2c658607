// Named mutexes on POSIX: a robust, process-shared, recursive pthread mutex in a shared-memory
// object named from the mutex name and the user id, which is the nearest thing to a Windows
// session. A mutex whose owner died is handed to the next waiter as abandoned, as on Windows.
#include "platform/backend.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <new>

namespace tandrel::platform::backend {
namespace {

enum : uint32_t { kFresh = 0, kInitialising = 1, kReady = 2 };

// The shared object. A new object is all zeros, that is kFresh; the first opener initialises it.
struct SharedMutex {
    uint32_t state;
    pthread_mutex_t mutex;
};

struct MutexHandle {
    SharedMutex* shared;
    char object_name[NAME_MAX + 1];
};

void make_object_name(const char* name, char* out, size_t capacity) {
    int n = snprintf(out, capacity, "/tandrel.%u.", static_cast<unsigned>(geteuid()));
    for (size_t i = static_cast<size_t>(n); *name != '\0' && i + 1 < capacity; ++name, ++i) {
        const char c = *name;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.';
        out[i] = plain ? c : '_';
        out[i + 1] = '\0';
    }
}

bool initialise(SharedMutex* shared) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return false;
    const bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                    pthread_mutex_init(&shared->mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

// Waits, a second at most, for another opener that is initialising the object right now.
bool make_ready(SharedMutex* shared) {
    uint32_t expected = kFresh;
    if (__atomic_compare_exchange_n(&shared->state, &expected, kInitialising, false,
                                    __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) {
        if (!initialise(shared)) {
            __atomic_store_n(&shared->state, kFresh, __ATOMIC_RELEASE);
            return false;
        }
        __atomic_store_n(&shared->state, kReady, __ATOMIC_RELEASE);
        return true;
    }
    for (int i = 0; i < 1000; ++i) {
        if (__atomic_load_n(&shared->state, __ATOMIC_ACQUIRE) == kReady) return true;
        const struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

SharedMutex* map_object(const char* object_name) {
    const int fd = shm_open(object_name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    // An object that someone else made under our name is not ours to trust.
    bool ok = fstat(fd, &st) == 0 && st.st_uid == geteuid();
    if (ok && st.st_size < static_cast<off_t>(sizeof(SharedMutex)))
        ok = ftruncate(fd, sizeof(SharedMutex)) == 0;
    void* map = ok ? mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                   : MAP_FAILED;
    close(fd);
    return map == MAP_FAILED ? nullptr : static_cast<SharedMutex*>(map);
}

MutexHandle* open_object(const char* object_name) {
    SharedMutex* shared = map_object(object_name);
    if (shared == nullptr) return nullptr;
    MutexHandle* handle = make_ready(shared) ? new (std::nothrow) MutexHandle : nullptr;
    if (handle == nullptr) {
        munmap(shared, sizeof(SharedMutex));
        return nullptr;
    }
    handle->shared = shared;
    memcpy(handle->object_name, object_name, strlen(object_name) + 1);
    return handle;
}

MutexHandle* from(HANDLE mutex) {
    return static_cast<MutexHandle*>(mutex);
}

} // namespace

// Every mutex of the library has a name; an unnamed one is not offered.
HANDLE open_mutex(const char* name) {
    if (name == nullptr) return nullptr;
    char object_name[NAME_MAX + 1];
    make_object_name(name, object_name, sizeof object_name);
    return open_object(object_name);
}

WaitResult wait_mutex(HANDLE mutex, uint32_t milliseconds) {
    if (mutex == nullptr) return WaitResult::kFailed;
    pthread_mutex_t* m = &from(mutex)->shared->mutex;
    int rc;
    if (milliseconds == 0xFFFFFFFFu) {
        rc = pthread_mutex_lock(m);
    } else {
        struct timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
    }
    switch (rc) {
    case 0:
        return WaitResult::kObtained;
    case EOWNERDEAD:
        pthread_mutex_consistent(m);
        return WaitResult::kAbandoned;
    case ETIMEDOUT:
        return WaitResult::kTimedOut;
    default:
        return WaitResult::kFailed;
    }
}

int release_mutex(HANDLE mutex) {
    return mutex != nullptr && pthread_mutex_unlock(&from(mutex)->shared->mutex) == 0;
}

HANDLE duplicate_mutex(HANDLE mutex) {
    return mutex == nullptr ? nullptr : open_object(from(mutex)->object_name);
}

// POSIX names the objects below /dev/shm.
void mutex_place(const char* name, char* out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return;
    char object_name[NAME_MAX + 1];
    make_object_name(name != nullptr ? name : "", object_name, sizeof object_name);
    snprintf(out, capacity, "/dev/shm%s", object_name);
}

void close_mutex(HANDLE mutex) {
    if (mutex == nullptr) return;
    munmap(from(mutex)->shared, sizeof(SharedMutex));
    delete from(mutex);
}

} // namespace tandrel::platform::backend
