// The two named mutexes that serialise the processes of one session, and a scoped hold of one.
//
//     MutexHold hold(m_hLockMutex);
//     if (!hold.held()) return 0;   // timed out, or the wait failed (timed_out tells which)
//     ...serialised steps...        // released when hold goes out of scope
#ifndef TANDREL_CORE_MUTEX_HOLD_H
#define TANDREL_CORE_MUTEX_HOLD_H

#include <stdint.h>

#include "platform/win_names.h"

namespace tandrel {

constexpr const char* kCopyMutexName = "Halvex Quorant Tandrel Copy Mutex";
constexpr const char* kLockMutexName = "Halvex Quorant Tandrel Lock Mutex";
constexpr uint32_t kMutexTimeoutMs = 10000;

// Waits up to kMutexTimeoutMs. An abandoned mutex counts as held. A wait that fails, on a mutex
// that failed to open among others, counts as not held, as a time-out does: the serialised steps
// never run unserialised.
class MutexHold {
public:
    explicit MutexHold(HANDLE mutex);
    ~MutexHold();
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

    bool held() const { return held_; }
    // Not held because somebody else held it for the whole wait, rather than a wait that failed.
    bool timed_out() const { return timed_out_; }

private:
    HANDLE mutex_;
    bool held_;
    bool timed_out_;
};

} // namespace tandrel

#endif
