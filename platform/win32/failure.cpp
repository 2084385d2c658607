// GetLastError() as a Cause, in one table, and the calling thread's last failure in the
// library's own TLS slot (thread_state.cpp).
#include "platform/backend.h"
#include "platform/win32/thread_state.h"
#include "platform/win32/windows_support.h"

// Every error that the library's calls can give and that says more than "failed"; the rest are
// kOther.
#define TANDREL_WIN32_ERROR_MAP(X)                                                                 \
    X(ERROR_FILE_NOT_FOUND, kNotFound)                                                             \
    X(ERROR_PATH_NOT_FOUND, kNotFound)                                                             \
    X(ERROR_INVALID_DRIVE, kNotFound)                                                              \
    X(ERROR_MOD_NOT_FOUND, kNotFound)                                                              \
    X(ERROR_FILE_EXISTS, kExists)                                                                  \
    X(ERROR_ALREADY_EXISTS, kExists)                                                               \
    X(ERROR_DIR_NOT_EMPTY, kExists)                                                                \
    X(ERROR_ACCESS_DENIED, kPermissionDenied)                                                      \
    X(ERROR_PRIVILEGE_NOT_HELD, kPermissionDenied)                                                 \
    X(ERROR_INVALID_OWNER, kPermissionDenied)                                                      \
    X(ERROR_WRITE_PROTECT, kReadOnly)                                                              \
    X(ERROR_DISK_FULL, kNoSpace)                                                                   \
    X(ERROR_HANDLE_DISK_FULL, kNoSpace)                                                            \
    X(ERROR_SHARING_VIOLATION, kBusy)                                                              \
    X(ERROR_LOCK_VIOLATION, kBusy)                                                                 \
    X(ERROR_BUSY, kBusy)                                                                           \
    X(ERROR_USER_MAPPED_FILE, kBusy)                                                               \
    X(ERROR_DELETE_PENDING, kBusy)                                                                 \
    X(ERROR_DIRECTORY, kNotRegularFile)                                                            \
    X(ERROR_CANT_ACCESS_FILE, kLink)                                                               \
    X(ERROR_CANT_RESOLVE_FILENAME, kLink)                                                          \
    X(ERROR_FILENAME_EXCED_RANGE, kNameTooLong)                                                    \
    X(ERROR_BUFFER_OVERFLOW, kNameTooLong)                                                         \
    X(WAIT_TIMEOUT, kTimedOut)                                                                     \
    X(ERROR_TIMEOUT, kTimedOut)                                                                    \
    X(ERROR_SEM_TIMEOUT, kTimedOut)                                                                \
    X(ERROR_NOT_READY, kUnavailable)                                                               \
    X(ERROR_BAD_NETPATH, kUnavailable)                                                             \
    X(ERROR_BAD_NET_NAME, kUnavailable)                                                            \
    X(ERROR_NETNAME_DELETED, kUnavailable)                                                         \
    X(ERROR_NETWORK_UNREACHABLE, kUnavailable)                                                     \
    X(ERROR_UNEXP_NET_ERR, kUnavailable)                                                           \
    X(ERROR_DEV_NOT_EXIST, kUnavailable)                                                           \
    X(ERROR_NOT_SUPPORTED, kUnsupported)                                                           \
    X(ERROR_CALL_NOT_IMPLEMENTED, kUnsupported)                                                    \
    X(ERROR_INVALID_FUNCTION, kUnsupported)                                                        \
    X(ERROR_NOT_SAME_DEVICE, kUnsupported)                                                         \
    X(ERROR_CRC, kInputOutput)                                                                     \
    X(ERROR_IO_DEVICE, kInputOutput)                                                               \
    X(ERROR_GEN_FAILURE, kInputOutput)                                                             \
    X(ERROR_READ_FAULT, kInputOutput)                                                              \
    X(ERROR_WRITE_FAULT, kInputOutput)                                                             \
    X(ERROR_INVALID_PARAMETER, kInvalidArgument)                                                   \
    X(ERROR_INVALID_HANDLE, kInvalidArgument)                                                      \
    X(ERROR_INVALID_NAME, kInvalidArgument)                                                        \
    X(ERROR_NEGATIVE_SEEK, kInvalidArgument)                                                       \
    X(ERROR_NOT_ENOUGH_MEMORY, kOutOfMemory)                                                       \
    X(ERROR_OUTOFMEMORY, kOutOfMemory)                                                             \
    X(ERROR_TOO_MANY_OPEN_FILES, kOutOfMemory)                                                     \
    X(ERROR_NO_SYSTEM_RESOURCES, kOutOfMemory)

namespace tandrel::platform::backend {

// The record is a member of the thread's ThreadState, so the pointer is the calling thread's own,
// lasts no longer than that state, and is not the caller's to free. make goes straight on to
// thread_state, and a null result means that there is no state to record in or read from.
ThreadFailure* thread_failure(bool make) {
    win32::ThreadState* state = win32::thread_state(make);
    // Without the null test, taking the member's address from a null state would be undefined and
    // could give a pointer that looks valid.
    return state == nullptr ? nullptr : &state->failure;
}

// A plain lookup that neither reads nor changes the last error. The causes are coarser than the
// numbers: ERROR_SHARING_VIOLATION and ERROR_LOCK_VIOLATION both give kBusy. They also differ from
// the Outcome that durable_files.cpp picks for the same number: ERROR_ACCESS_DENIED is
// kPermissionDenied here but Outcome::kBusy there, so a change to one mapping does not carry over
// to the other.
Cause cause_of(int64_t system_error) {
    switch (system_error) {
// Turns one line of the map into one case: X(ERROR_DISK_FULL, kNoSpace) becomes "case
// ERROR_DISK_FULL: return Cause::kNoSpace;". The map therefore names its causes without the
// Cause:: prefix, and a new error needs a new line there and nothing here.
#define TANDREL_WIN32_ERROR_CASE(number, cause)                                                    \
    case number:                                                                                   \
        return Cause::cause;
        // Since each entry is a case label, listing the same number twice, even under two names,
        // stops the build instead of letting one entry hide the other.
        TANDREL_WIN32_ERROR_MAP(TANDREL_WIN32_ERROR_CASE)
#undef TANDREL_WIN32_ERROR_CASE
    default:
        // An error can matter to a caller and still end here: ERROR_UNABLE_TO_REMOVE_REPLACED has
        // an Outcome in durable_files.cpp but no line in the map. Its number is not lost, as fail
        // passes it on beside the cause.
        return Cause::kOther; // ERROR_SUCCESS too: a failure point without an error of its own
    }
}

// Records a failure whose cause follows from its number; failed_as is the way for a cause that the
// number does not tell. The error comes as an argument because the last error may have moved on by
// now: copy_new keeps its error before it closes the handles and deletes the target, and reports
// it only then. path may be null, as it is from flush_file, which knows only a handle.
void fail(int64_t system_error, const char* path) {
    // Not always equal to system_error, so it is kept apart from it. It has to be read before
    // anything else runs, since the recording may make Windows calls that set the last error;
    // TlsGetValue, for one, clears it on success.
    const DWORD saved = GetLastError();
    set_failure(cause_of(system_error), system_error, path);
    // Has to stay the last step, so that the host finds the same last error as before the
    // recording.
    SetLastError(saved);
}

} // namespace tandrel::platform::backend
