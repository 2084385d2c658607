/* What lies at a lock file's own path, read once: whether it is a lock file at all, what it
 * says, and whether its holder is still there. C and C++ alike.
 *
 *     TRLockInfo info;
 *     if (TRReadLockFile("D:\\data\\proj.lck", &info) && info.what == TR_LOCK_FILE)
 *         printf("%s since %s\n", info.holder, info.lock_time);
 *
 * The file is opened once, never through a link and never waiting, and everything is of that one
 * file: its text (the first 1000 bytes, as every reader of a lock file takes them), its making,
 * whether its holder's mark is held and whether through this computer. */
#ifndef TANDREL_LOCK_INFO_H
#define TANDREL_LOCK_INFO_H

#include "tandrel/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What lies at the path. */
enum {
    TR_LOCK_NONE = 0,      /* nothing: no lock file, in any letter case that finds it */
    TR_LOCK_FILE = 1,      /* a lock file that names its holder and the time */
    TR_LOCK_DAMAGED = 2,   /* a regular file that lacks either: nobody can tell whose it is */
    TR_LOCK_LINK = 3,      /* a link, whatever it points to: never a lock file */
    TR_LOCK_FOLDER = 4,    /* a folder */
    TR_LOCK_OTHER = 5,     /* a FIFO, a socket, a device */
    TR_LOCK_SPELLINGS = 6, /* nothing as spelt, but several names that differ from it only in
                              letter case: each locks the file, none is its lock file (POSIX) */
    TR_LOCK_TOO_LONG = 7   /* its name is longer than a file system allows: nothing can be there */
};

typedef struct TRLockInfo {
    int what;  /* TR_LOCK_* */
    int state; /* enumLockState (TR_STATE_* in tandrel_c.h) of what lies there, as TRGetLockState
                  tells it: none, live, left behind, unknown (anything that is no lock file);
                  none for a name too long, where nothing can be */
    /* The entries as GetLockFileInfo reads them, cut to fit; empty when the file has none. */
    char holder[512];     /* UserName: user$computer */
    char user[512];       /* the holder before its last '$' (all of it when there is none) */
    char computer[512];   /* the holder after its last '$' */
    char lock_time[64];   /* LockTime: the holder's wall clock, zone unknown */
    char copy_path[512];  /* the first CopyFile entry's path; only text, see tandrel/copies.h */
    char first_line[256]; /* the text up to its first line end, for a report of a damaged file */
    char spelt[512];      /* the path as its folder spells what lies there: on POSIX, where
                             names differ in letter case, the one other spelling that was found */
    unsigned int size;    /* bytes of it read: at most 1000 (a lock file holds at most 837) */
    long long made;       /* when it was made, as TRGetLockFileMade tells it; 0 when not known */
    int made_from;        /* TRGetLockFileMade's answer: 1 birth time, 2 change time, 0 unknown */
    int held_here;        /* as TRIsLockHeldHere: 1, 0, or -1 when it cannot be told */
    int system_error;     /* errno (GetLastError() on Windows) when it could not be read, else 0 */
    int cause;            /* why it could not be read (TR_CAUSE_*, tandrel/failure.h), else 0 */
} TRLockInfo;

/* Fills *out with what lies at pszLockFilePath. 1 when it could say what lies there; 0 when it
 * could not (a null argument, a path that cannot be looked at, a file that cannot be read or
 * that is replaced again and again while it is read), and then what is TR_LOCK_NONE, the texts
 * are empty, and cause and system_error say why, as TRGetLastError then does too. */
TANDREL_API int TRReadLockFile(const char* pszLockFilePath, TRLockInfo* out);

#ifdef __cplusplus
}
#endif

#endif
