// errno as a Cause, in one table, and the calling thread's last failure in a thread_local (the
// Linux shared library has the system's own TLS; nothing of it is emulated).
#include <errno.h>

#include "platform/backend.h"

// Every errno that the library's calls can give and that says more than "failed"; the rest are
// kOther. EAGAIN is a byte-range lock or a non-blocking call that somebody else's hold refused.
#define TANDREL_ERRNO_MAP(X)                                                                       \
    X(ENOENT, kNotFound)                                                                           \
    X(ENOTDIR, kNotFound)                                                                          \
    X(EEXIST, kExists)                                                                             \
    X(ENOTEMPTY, kExists)                                                                          \
    X(EACCES, kPermissionDenied)                                                                   \
    X(EPERM, kPermissionDenied)                                                                    \
    X(EROFS, kReadOnly)                                                                            \
    X(ENOSPC, kNoSpace)                                                                            \
    X(EDQUOT, kNoSpace)                                                                            \
    X(EFBIG, kNoSpace)                                                                             \
    X(EBUSY, kBusy)                                                                                \
    X(ETXTBSY, kBusy)                                                                              \
    X(EAGAIN, kBusy)                                                                               \
    X(EDEADLK, kBusy)                                                                              \
    X(EISDIR, kNotRegularFile)                                                                     \
    X(ELOOP, kLink)                                                                                \
    X(EMLINK, kLink)                                                                               \
    X(ENAMETOOLONG, kNameTooLong)                                                                  \
    X(ETIMEDOUT, kTimedOut)                                                                        \
    X(ENXIO, kUnavailable)                                                                         \
    X(ENODEV, kUnavailable)                                                                        \
    X(ESTALE, kUnavailable)                                                                        \
    X(EHOSTDOWN, kUnavailable)                                                                     \
    X(EHOSTUNREACH, kUnavailable)                                                                  \
    X(ENETDOWN, kUnavailable)                                                                      \
    X(ENETUNREACH, kUnavailable)                                                                   \
    X(ECONNREFUSED, kUnavailable)                                                                  \
    X(ENOMEDIUM, kUnavailable)                                                                     \
    X(ENOSYS, kUnsupported)                                                                        \
    X(EOPNOTSUPP, kUnsupported)                                                                    \
    X(ENOLCK, kUnsupported)                                                                        \
    X(EXDEV, kUnsupported)                                                                         \
    X(EIO, kInputOutput)                                                                           \
    X(EINVAL, kInvalidArgument)                                                                    \
    X(EBADF, kInvalidArgument)                                                                     \
    X(ENOMEM, kOutOfMemory)                                                                        \
    X(EMFILE, kOutOfMemory)                                                                        \
    X(ENFILE, kOutOfMemory)

namespace tandrel::platform::backend {
namespace {

// Each thread has a record of its own, so a failure on one thread cannot overwrite what another is
// about to read, and no lock is needed. The storage ends with its thread, so a pointer to it must
// not outlive that thread.
thread_local ThreadFailure t_failure;

} // namespace

// The argument is ignored: the record is there whenever the thread asks for it, so nothing has to
// be allocated and the result is never null. The pointer is to the calling thread's record, even
// when it is handed to another thread.
ThreadFailure* thread_failure(bool) {
    return &t_failure;
}

// The switch is generated from the table above, so a new errno needs a new row there and no change
// here. Two rows with the same number would be duplicate cases and fail to compile; on Linux that
// rules out EWOULDBLOCK beside EAGAIN, and ENOTSUP beside EOPNOTSUPP.
Cause cause_of(int64_t system_error) {
    switch (system_error) {
    case 0:
        return Cause::kOther; // a failure point that had no errno of its own
// Turns one row into one case: X(EROFS, kReadOnly) becomes case EROFS, returning Cause::kReadOnly.
// The rows name the cause without its scope, which is added here.
#define TANDREL_ERRNO_CASE(number, cause)                                                          \
    case number:                                                                                   \
        return Cause::cause;
        TANDREL_ERRNO_MAP(TANDREL_ERRNO_CASE)
#undef TANDREL_ERRNO_CASE
    default:
        // An errno without a row, such as EINTR or EPIPE, ends here instead of being refused; fail
        // still passes its number on.
        return Cause::kOther;
    }
}

// The cause comes from the argument and not from errno, so a caller can save the error, clean up
// with close or unlink, and record it afterwards: copy_new does so, and a saved ENOSPC still gives
// kNoSpace whatever unlink did to errno.
void fail(int64_t system_error, const char* path) {
    // Taken before anything else runs, since library calls made while recording may change errno
    // even when they succeed.
    const int saved = errno;
    // The number is recorded beside its cause because several share one: EACCES and EPERM both
    // become kPermissionDenied.
    set_failure(cause_of(system_error), system_error, path);
    // Recording a failure thus leaves errno as the caller had it, even where that differs from
    // system_error.
    errno = saved;
}

} // namespace tandrel::platform::backend
