// A scoped hold of a named mutex; see mutex_hold.h.
#include "core/mutex_hold.h"

#include "platform/platform.h"

namespace tandrel {

MutexHold::MutexHold(HANDLE mutex) : mutex_(mutex), held_(false), timed_out_(false) {
    const platform::WaitResult result = platform::os().wait_mutex(mutex, kMutexTimeoutMs);
    held_ = result == platform::WaitResult::kObtained || result == platform::WaitResult::kAbandoned;
    timed_out_ = result == platform::WaitResult::kTimedOut;
}

MutexHold::~MutexHold() {
    if (held_) platform::os().release_mutex(mutex_);
}

} // namespace tandrel
