// The heartbeat's facilities on POSIX: the modification time renewed through the held
// descriptor, and the one thread that renews.
#include "platform/backend.h"

#include <errno.h>
#include <new>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#include "platform/posix/descriptor.h"
#include "platform/posix/failure.h"

namespace tandrel::platform::backend {
namespace {

constexpr uint32_t kHeartbeatMs = 10'000;

struct Thread {
    pthread_t id;
    void (*body)(void*);
    void* context;
};

void* run(void* started) {
    Thread* thread = static_cast<Thread*>(started);
    thread->body(thread->context);
    return nullptr;
}

} // namespace

int set_modified(HANDLE file, int64_t seconds) {
    if (file == nullptr) return posix::failed_as(Cause::kInvalidArgument, 0, nullptr);
    // The access time is set with it: a FUSE mirror such as bindfs drops a change whose access
    // time is to stay as it is, and answers that it was done.
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                      {static_cast<time_t>(seconds), 0}};
    if (futimens(posix::to_fd(file), times) != 0) return posix::failed(0, nullptr);
    return 1;
}

int modified_time(HANDLE file, int64_t* seconds, uint32_t* nanoseconds) {
    struct stat st;
    if (file == nullptr || seconds == nullptr)
        return posix::failed_as(Cause::kInvalidArgument, 0, nullptr);
    if (fstat(posix::to_fd(file), &st) != 0) return posix::failed(0, nullptr);
    *seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    if (nanoseconds != nullptr) *nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    return 1;
}

// CLOCK_BOOTTIME goes on while the computer sleeps, which CLOCK_MONOTONIC does not.
uint64_t uptime_ms() {
    struct timespec now;
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint32_t heartbeat_interval() {
    return kHeartbeatMs;
}

// Every signal is blocked on the thread, so that a host's handlers run on its own threads.
HANDLE start_thread(void (*body)(void*), void* context) {
    Thread* thread = new (std::nothrow) Thread{pthread_t{}, body, context};
    if (thread == nullptr) return posix::failed_as<HANDLE>(Cause::kOther, nullptr, nullptr, ENOMEM);
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const int started = pthread_create(&thread->id, nullptr, run, thread);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (started != 0) {
        delete thread;
        return posix::failed<HANDLE>(nullptr, nullptr, started);
    }
    return reinterpret_cast<HANDLE>(thread);
}

void end_thread(HANDLE handle) {
    if (handle == nullptr) return;
    Thread* thread = reinterpret_cast<Thread*>(handle);
    pthread_join(thread->id, nullptr);
    delete thread;
}

} // namespace tandrel::platform::backend
