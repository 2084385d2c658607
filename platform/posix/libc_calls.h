// The C library's own lookups that take a lock of the C library inside (the time zone in
// localtime_r, the user database in getpwuid_r): a fork while another thread of the host is inside
// one would leave that lock taken in the child for ever. The library makes them under this one
// fork-safe lock, so that a fork never finds a thread of the library inside them.
#ifndef TANDREL_PLATFORM_POSIX_LIBC_CALLS_H
#define TANDREL_PLATFORM_POSIX_LIBC_CALLS_H

#include "platform/process_lock.h"

namespace tandrel::platform::posix {

extern ProcessLock g_libc_calls;

} // namespace tandrel::platform::posix

#endif
