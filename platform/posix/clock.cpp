// Calendar time, pauses and local broken-down time on POSIX.
#include "platform/backend.h"

#include <time.h>

#include <mutex>

#include "platform/posix/failure.h"
#include "platform/posix/libc_calls.h"

namespace tandrel::platform::posix {

// Seconds since the epoch, a pause that signals cannot shorten, and local time worked out under
// the lock defined here.
ProcessLock g_libc_calls;

} // namespace tandrel::platform::posix

namespace tandrel::platform::backend {

int64_t now() {
    return static_cast<int64_t>(time(nullptr));
}

void pause(uint32_t milliseconds) {
    // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps the nanoseconds below a full
    // second, as nanosleep requires.
    struct timespec rest = {static_cast<time_t>(milliseconds / 1000),
                            static_cast<long>(milliseconds % 1000) * 1000000L};
    // An interrupted sleep leaves the unslept time in rest, so the next round waits for that
    // alone.
    while (nanosleep(&rest, &rest) != 0) {
    }
}

int local_time(int64_t seconds, LocalTime* out) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm parts;
    if (out == nullptr) return posix::failed_as(Cause::kInvalidArgument, 0, nullptr);
    {
        const std::lock_guard<ProcessLock> inside(posix::g_libc_calls);
        if (localtime_r(&t, &parts) == nullptr) return posix::failed(0, nullptr);
    }
    *out = {parts.tm_year + 1900, parts.tm_mon, parts.tm_mday, parts.tm_wday,
            parts.tm_hour,        parts.tm_min, parts.tm_sec};
    return 1;
}

} // namespace tandrel::platform::backend
