/* Tandrel's C interface, for hosts that cannot use the C++ classes: C, MSVC, C#, Delphi, Python.
 * A guarded file is an opaque TRFile; every call that can fail gives a TRError, TR_OK on
 * success. Every TR_E_FAILED comes with the calling thread's last failure, which TRGetLastError
 * gives (tandrel/failure.h): the cause, the system's error number and the path; ask it before
 * the next call of the library on that thread. TR_E_ARGUMENT and the other codes are the C
 * interface's own, which TRErrorText names; they leave the last failure as it was. Texts are
 * 8-bit strings in the process's ANSI code page; a text written into a buffer is always
 * zero-terminated, and a buffer too small for it gives TR_E_BUFFER and an empty text.
 *
 *     TRFile* file;
 *     if (TRFileOpen("D:\\data\\report.txt", TR_KIND_SINGLE, "lck", &file) == TR_OK) {
 *         if (TRFileLock(file) == TR_OK && TRFileCreateCopy(file, NULL) == TR_OK) {
 *             ...edit...
 *             TRFileCommit(file);          (or TRFileRollback)
 *         } else {
 *             TRFailure why;
 *             TRGetLastError(&why);        why.cause, why.path, why.text ("no space left ...")
 *         }
 *         TRFileUnlock(file);
 *         TRFileClose(file);
 *     }
 */
#ifndef TANDREL_TANDREL_C_H
#define TANDREL_TANDREL_C_H

#include <stddef.h>

#include "tandrel/copies.h"
#include "tandrel/export.h"
#include "tandrel/failure.h"
#include "tandrel/lock_info.h"
#include "tandrel/file_system.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TRFile TRFile;

typedef enum TRError {
    TR_OK = 0,
    TR_E_FAILED = 1,   /* the operation did not succeed: TRGetLastError tells why */
    TR_E_ARGUMENT = 2, /* a null handle or pointer, a path of 512 or more bytes, an unknown value */
    TR_E_BUFFER = 3,   /* the text does not fit the buffer given */
    TR_E_MEMORY = 4,   /* out of memory */
    TR_E_INTERNAL = 5  /* an unexpected failure inside the library */
} TRError;

/* The kinds of guarded files, as enumFileType. */
enum { TR_KIND_SINGLE = 0, TR_KIND_MULTIPART = 1, TR_KIND_ARCHIVE = 2 };
/* The entries of a lock file, as enumLFEntryType; the copy entry comes without its blank. */
enum { TR_ENTRY_USERNAME = 0, TR_ENTRY_LOCKTIME = 1, TR_ENTRY_COPYFILE = 2 };
/* The states of a lock, as enumLockState. */
enum { TR_STATE_NONE = 0, TR_STATE_LIVE = 1, TR_STATE_LEFT_BEHIND = 2, TR_STATE_UNKNOWN = 3 };
/* The paths of a guarded file. */
enum { TR_PATH_FILE = 0, TR_PATH_LOCK_FILE = 1, TR_PATH_COPY = 2 };
/* The identity strings of this user on this computer. */
enum {
    TR_ID_HOLDER_NAME = 0, /* user$computer, as lock files record it */
    TR_ID_USER_ID = 1,     /* user$adapter address */
    TR_ID_USER_NAME = 2,
    TR_ID_COMPUTER_NAME = 3,
    TR_ID_ADAPTER_ADDRESS = 4
};

/* The library's version, "0.1.0". */
TANDREL_API const char* TRVersion(void);
/* A short English text for an error code. */
TANDREL_API const char* TRErrorText(TRError error);

/* A guarded file; nothing on disk changes. TRFileClose ends it without unlocking, as the C++
 * destructor does: call TRFileUnlock first to delete a held lock file. */
TANDREL_API TRError TRFileOpen(const char* path, int kind, const char* lock_ext, TRFile** file);
TANDREL_API void TRFileClose(TRFile* file);

/* TR_OK when this file holds the lock afterwards; TR_E_FAILED when it does not (the library
 * shows its message, see TRSetMessageHandler). */
TANDREL_API TRError TRFileLock(TRFile* file);
/* TR_OK when the lock file was deleted. */
TANDREL_API TRError TRFileUnlock(TRFile* file);
/* Takes over a left-behind lock (with force also one whose state is unknown), never a live one. */
TANDREL_API TRError TRFileTakeOverLock(TRFile* file, int force);

/* Whether a lock file exists (*locked), and whether it is this object's own (*mine) and names
 * this user on this computer (*my_name); any of the pointers may be null. */
TANDREL_API TRError TRFileLockedBy(const TRFile* file, int* locked, int* mine, int* my_name);
/* One of TR_STATE_*. */
TANDREL_API TRError TRFileState(const TRFile* file, int* state);
/* One entry of the lock file (TR_ENTRY_*); empty when the file has none. */
TANDREL_API TRError TRFileLockEntry(const TRFile* file, int entry, char* text, size_t size);
/* One of the file's paths (TR_PATH_*); the copy's is empty while none is recorded. */
TANDREL_API TRError TRFilePath(const TRFile* file, int which, char* text, size_t size);

/* The working copy: into the user's copy folder when copy_path is null, else to copy_path. */
TANDREL_API TRError TRFileCreateCopy(TRFile* file, const char* copy_path);
TANDREL_API TRError TRFileCommit(TRFile* file);         /* deletes the copy */
TANDREL_API TRError TRFileRollback(TRFile* file);       /* puts it back and forgets it */
TANDREL_API TRError TRFileReplacedByCopy(TRFile* file); /* puts it back and keeps it */
/* Puts the copy at copy_path back over a file whose lock it holds (after TRFileTakeOverLock) and
 * takes the copy entry out of the lock file: for a copy that the user has checked but the journal
 * does not record (see tandrel/copies.h). Only the user's own regular files are read. */
TANDREL_API TRError TRFileRollbackFrom(TRFile* file, const char* copy_path);
/* Whether the programs that the host starts from now on get the file's open lock file, and with
 * it the mark that shows its holder to be there (see TRInheritLock in tandrel/tandrel.h): on
 * POSIX the lock then reads as live while any of them runs, even after the host has ended. Set
 * it just before starting them and clear it right after. TR_E_FAILED when the file holds no lock
 * (inherit nonzero) or has no lock file open (inherit 0). */
TANDREL_API TRError TRFileInheritLock(TRFile* file, int inherit);

/* One of the identity strings (TR_ID_*); *valid (may be null) tells whether the system gave it. */
TANDREL_API TRError TRIdentity(int which, char* text, size_t size, int* valid);

/* Also declared in tandrel/tandrel.h. */
typedef void (*TRMessageHandler)(const char* pszText, const char* pszCaption, void* pContext);
TANDREL_API void TRSetMessageHandler(TRMessageHandler handler, void* pContext);
TANDREL_API int TRGetFileType(const char* pszExt);
/* When the lock file at the path was made, in seconds since 1970 (UTC), by the clock of whoever
 * sets its times (the file server for a share): 1 from its birth time, 2 from its change time, 0
 * not known. Whether its holder is on this computer: 1, 0, or -1 when that cannot be told. */
TANDREL_API int TRGetLockFileMade(const char* pszLockFilePath, long long* pSeconds);
TANDREL_API int TRIsLockHeldHere(const char* pszLockFilePath);
/* What lies at a lock file's own path, read once: TRLockInfo and TRReadLockFile, declared in
 * tandrel/lock_info.h, which this header includes. */

#ifdef __cplusplus
}
#endif

#endif
