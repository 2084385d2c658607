// Why something failed, in one portable form: a small set of causes, the system's own error
// number and the path concerned. Each back end translates its error numbers once, in one table
// (platform/posix/failure.cpp, platform/win32/failure.cpp), and every entry of the platform table
// that fails records its Failure for the calling thread before it returns, as errno and
// GetLastError() are kept: the entries' own results stay as they are.
//
// Operations above the table pass a failure on unchanged, or put one of the library's own
// causes in its place where they know more (the file is held by someone else, say).
#ifndef TANDREL_PLATFORM_CAUSE_H
#define TANDREL_PLATFORM_CAUSE_H

#include <stddef.h>
#include <stdint.h>

namespace tandrel::platform {

// The values are the exported TR_CAUSE_* numbers (tandrel/tandrel.h): never renumber one.
enum class Cause : int {
    kNone = 0,
    kNotFound = 1,
    kExists = 2,
    kPermissionDenied = 3,
    kReadOnly = 4,
    kNoSpace = 5,
    kBusy = 6,             // held open, in use, locked by the system
    kNotRegularFile = 7,   // a folder, a FIFO, a device where a plain file belongs
    kLink = 8,             // a symbolic link (or reparse point) where none is followed
    kSeveralSpellings = 9, // several names that differ only in letter case
    kNameTooLong = 10,
    kTimedOut = 11,
    kUnavailable = 12, // a server, a share or a device that is not there now
    kUnsupported = 13,
    kInputOutput = 14,
    kInvalidArgument = 15,
    kOutOfMemory = 16,
    kOther = 17,
    // The library's own, which operations above the table put in place of a system cause.
    kLockedByOther = 64,   // a lock file of someone else's is in the way
    kLeftBehind = 65,      // the lock file's holder ended without unlocking
    kLockTakenAway = 66,   // the lock file is no longer the one this object made
    kCopyNotRecorded = 67, // the user's journal does not record that copy as theirs
    kNoCopy = 68,          // no working copy is recorded
    kNotHolder = 69,       // the operation needs the lock, which this object does not hold
    kLockMutexUnavailable = 70,
    kCopyMutexTimedOut = 71,
    kLockMutexTimedOut = 72,
    kUnknownState = 73, // this file system cannot tell whether the lock's holder is there
};

// A Failure's path: as the interface's paths, 511 bytes and the terminator; a longer one is cut.
constexpr size_t kFailurePathCapacity = 512;

struct Failure {
    Cause cause;
    int64_t system_error; // errno or GetLastError(); 0 for a cause of the library's own
    char path[kFailurePathCapacity];
};

// Records a failure for the calling thread: what the last failure of this thread is from now on.
// path may be null. Never fails; where the thread has no place to keep it (Windows without
// memory) it is lost.
void set_failure(Cause cause, int64_t system_error, const char* path);
// The back end's own error number, translated through its table: errno on POSIX,
// GetLastError() on Windows (platform/<back end>/failure.cpp).
void fail_system(int64_t system_error, const char* path);
Cause cause_of_system_error(int64_t system_error);
// The calling thread's last failure; false (and *out a Failure of kNone) when it has none.
bool get_failure(Failure* out);
// How many failures the calling thread has recorded: a scope tells by it whether one happened.
uint64_t failure_count();
// Puts back a failure as get_failure gave it (had: what it answered), for an operation that
// succeeded after failed steps of its own: a success leaves the caller's last failure as it was.
void restore_failure(const Failure& failure, bool had);

// Each cause's stable name and English sentence, in one list.
#define TANDREL_CAUSE_TEXTS(X)                                                                     \
    X(kNone, "none", "no failure")                                                                 \
    X(kNotFound, "not-found", "not found")                                                         \
    X(kExists, "exists", "something of that name exists")                                          \
    X(kPermissionDenied, "permission-denied", "permission denied")                                 \
    X(kReadOnly, "read-only", "read-only file system")                                             \
    X(kNoSpace, "no-space", "no space left on the disk")                                           \
    X(kBusy, "busy", "held open or in use by another program")                                     \
    X(kNotRegularFile, "not-a-regular-file", "not a regular file")                                 \
    X(kLink, "link", "a link, which is never followed")                                            \
    X(kSeveralSpellings, "several-spellings", "several names differ only in letter case")          \
    X(kNameTooLong, "name-too-long", "name too long")                                              \
    X(kTimedOut, "timed-out", "timed out")                                                         \
    X(kUnavailable, "unavailable", "not available now")                                            \
    X(kUnsupported, "unsupported", "not supported here")                                           \
    X(kInputOutput, "input-output", "input/output error")                                          \
    X(kInvalidArgument, "invalid-argument", "invalid argument")                                    \
    X(kOutOfMemory, "out-of-memory", "out of memory or other resources")                           \
    X(kOther, "other", "failed")                                                                   \
    X(kLockedByOther, "locked-by-other", "locked by someone else")                                 \
    X(kLeftBehind, "left-behind", "a lock left behind by a holder that ended")                     \
    X(kLockTakenAway, "lock-taken-away", "the lock file is no longer this holder's")               \
    X(kCopyNotRecorded, "copy-not-recorded", "the journal does not record this copy")              \
    X(kNoCopy, "no-copy", "no working copy is recorded")                                           \
    X(kNotHolder, "not-holder", "this object does not hold the lock")                              \
    X(kLockMutexUnavailable, "lock-mutex-unavailable", "the lock mutex cannot be opened")          \
    X(kCopyMutexTimedOut, "copy-mutex-timed-out", "the copy mutex was not obtained in time")       \
    X(kLockMutexTimedOut, "lock-mutex-timed-out", "the lock mutex was not obtained in time")       \
    X(kUnknownState, "unknown-state", "whether the lock's holder is there cannot be told")

// A short stable name: "not-found", "locked-by-other"; "unknown" for a value not above.
const char* cause_name(Cause cause);
// Its English sentence alone: "not found"; "unknown cause" for a value not above.
const char* cause_text(Cause cause);
// An English sentence that names the cause and the path: "not found: /a/b", into out of capacity
// bytes, cut if need be and always terminated.
void describe_failure(const Failure& failure, char* out, size_t capacity);

} // namespace tandrel::platform

#endif
