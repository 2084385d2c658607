// A lock of the library's process-wide state that a fork never leaves taken in the child.
//
// A host may fork while another of its threads is inside the library. The child has the forking
// thread alone, so a lock that any other thread held at that moment would stay taken in it for
// ever. Every ProcessLock is therefore taken before a fork and let go on both sides after it; what
// the child must not keep of the parent (an open queue of the parent's, say) is put right by a
// hook that runs in the child while the lock is still taken.
//
// ProcessLocks never nest: the fork takes them one after the other in an order of its own, so a
// thread that held one while it waited for another could deadlock with it.
//
// The lock itself is the back end's own (a pthread mutex on POSIX, an SRWLOCK on Windows), never
// std::mutex: under mingw-w64 that is winpthread, whose thread-local state a DLL that is loaded
// and unloaded again and again would leak.
#ifndef TANDREL_PLATFORM_PROCESS_LOCK_H
#define TANDREL_PLATFORM_PROCESS_LOCK_H

#include <stddef.h>

namespace tandrel::platform {

// Room for the back end's lock, which it checks at compile time.
constexpr size_t kNativeLockSize = 64;

class ProcessLock {
public:
    // in_child, when given, runs in a forked child before the lock is let go there.
    explicit ProcessLock(void (*in_child)() = nullptr);
    ~ProcessLock();
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    // As std::mutex, so that std::lock_guard takes it.
    void lock();
    void unlock();

    // The three halves of a fork, called by the back end: every lock taken before, let go after.
    static void before_fork();
    static void after_fork_in_parent();
    static void after_fork_in_child();

private:
    alignas(16) unsigned char native_[kNativeLockSize];
    void (*in_child_)();
};

} // namespace tandrel::platform

#endif
