// The failure points of the POSIX back end: each records why for the calling thread, from errno
// or from a cause it knows better, and gives the entry's failed result.
//
//     if (fd < 0) return posix::failed(nullptr, path);              // errno says why
//     return posix::failed_as(Cause::kNotRegularFile, nullptr, path); // a FIFO, say
#ifndef TANDREL_PLATFORM_POSIX_FAILURE_H
#define TANDREL_PLATFORM_POSIX_FAILURE_H

#include <errno.h>

#include "platform/backend.h"

namespace tandrel::platform::posix {

template <class T> T failed(T result, const char* path, int error = errno) {
    backend::fail(error, path);
    return result;
}

// A cause that errno does not carry (errno is kept with it when it has one).
template <class T> T failed_as(Cause cause, T result, const char* path, int error = 0) {
    const int saved = errno;
    set_failure(cause, error, path);
    errno = saved;
    return result;
}

} // namespace tandrel::platform::posix

#endif
