// The lock of a stand-in's state. On Windows a slim reader/writer lock: std::mutex there is
// winpthread's, whose first use takes a TLS slot and heap memory that it never gives back, so
// that every load and unload of the stand-in lost them and a host ran out of TLS slots after some
// thousand cycles.
#ifndef TANDREL_STAND_INS_GUARD_H
#define TANDREL_STAND_INS_GUARD_H

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <mutex>
#endif

namespace stand_ins {

#if defined(_WIN32)
class Guard {
public:
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};
#else
using Guard = std::mutex;
#endif

} // namespace stand_ins

#endif
