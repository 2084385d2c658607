/* Why the calling thread's last operation of the library failed: the cause, the system's own
 * error number and the path concerned. Included by tandrel/tandrel.h and tandrel/tandrel_c.h; C
 * and C++ alike.
 *
 * The library keeps one last failure per thread, as Windows keeps GetLastError(): every
 * operation that gives 0 (or -1, or TR_E_FAILED in the C interface) sets it before it returns;
 * an operation that succeeds leaves it as it was, so it is asked right after the failure, on the
 * same thread:
 *
 *     if (!file.Lock()) {
 *         TRFailure why;
 *         if (TRGetLastError(&why) == TR_CAUSE_LOCKED_BY_OTHER)
 *             ...why.path is the lock file; the library has shown who holds it...
 *         else
 *             log("cannot lock: %s", why.text);        e.g. "read-only file system: /mnt/p.lck"
 *     }
 *
 * The causes of the system (TR_CAUSE_NOT_FOUND to TR_CAUSE_OTHER) come from the system call
 * that failed, its errno or GetLastError() in system_error. The library's own (from
 * TR_CAUSE_LOCKED_BY_OTHER on) take their place where the library knows more than the call did:
 * system_error then keeps the call's number where there was one, else 0. TRCauseName gives each
 * cause a short stable name for logs and JSON ("not-found"). The numbers never change; new causes
 * may be added, and a caller treats one that it does not know as TR_CAUSE_OTHER.
 */
#ifndef TANDREL_FAILURE_H
#define TANDREL_FAILURE_H

#include "tandrel/export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    TR_CAUSE_NONE = 0, /* no failure on this thread yet */
    TR_CAUSE_NOT_FOUND = 1,
    TR_CAUSE_EXISTS = 2,
    TR_CAUSE_PERMISSION_DENIED = 3,
    TR_CAUSE_READ_ONLY = 4,
    TR_CAUSE_NO_SPACE = 5,
    TR_CAUSE_BUSY = 6,              /* held open or in use by another program */
    TR_CAUSE_NOT_REGULAR_FILE = 7,  /* a folder, FIFO or device where a plain file belongs */
    TR_CAUSE_LINK = 8,              /* a link, which the library never follows */
    TR_CAUSE_SEVERAL_SPELLINGS = 9, /* names that differ only in letter case */
    TR_CAUSE_NAME_TOO_LONG = 10,
    TR_CAUSE_TIMED_OUT = 11,
    TR_CAUSE_UNAVAILABLE = 12, /* a server, share or device not there now */
    TR_CAUSE_UNSUPPORTED = 13,
    TR_CAUSE_INPUT_OUTPUT = 14,
    TR_CAUSE_INVALID_ARGUMENT = 15,
    TR_CAUSE_OUT_OF_MEMORY = 16,
    TR_CAUSE_OTHER = 17,
    TR_CAUSE_LOCKED_BY_OTHER = 64,   /* path: the lock file that someone else holds */
    TR_CAUSE_LEFT_BEHIND = 65,       /* its holder ended without unlocking */
    TR_CAUSE_LOCK_TAKEN_AWAY = 66,   /* the lock file is no longer the one this object made */
    TR_CAUSE_COPY_NOT_RECORDED = 67, /* the journal does not record the copy as the user's */
    TR_CAUSE_NO_COPY = 68,           /* no working copy is recorded */
    TR_CAUSE_NOT_HOLDER = 69,        /* the operation needs the lock, which is not held */
    TR_CAUSE_LOCK_MUTEX_UNAVAILABLE = 70,
    TR_CAUSE_COPY_MUTEX_TIMED_OUT = 71,
    TR_CAUSE_LOCK_MUTEX_TIMED_OUT = 72,
    TR_CAUSE_UNKNOWN_STATE = 73 /* whether the holder is there cannot be told here */
};

typedef struct TRFailure {
    int cause;              /* TR_CAUSE_* */
    long long system_error; /* errno or GetLastError(); 0 when there was none */
    char path[512];         /* the path concerned, empty when none; cut at 511 bytes */
    char text[768];         /* English: the cause, then ": " and the path; always terminated */
} TRFailure;

/* The calling thread's last failure into *out (which may be null); gives its cause,
 * TR_CAUSE_NONE when this thread has had none. Changes nothing, the last failure included. */
TANDREL_API int TRGetLastError(TRFailure* out);
/* "not-found", "locked-by-other", ...; "unknown" for a number that is no cause. */
TANDREL_API const char* TRCauseName(int cause);
/* The cause in English, as TRFailure's text begins: "not found", "read-only file system";
 * "unknown cause" for a number that is no cause. */
TANDREL_API const char* TRCauseText(int cause);

#ifdef __cplusplus
}
#endif

#endif
