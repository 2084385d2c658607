/* What the file system that a path lies on guarantees to the computers that share it, as the
 * library itself decides it: the liveness of a lock (TRGetLockState calls a lock left behind only
 * where the mark reaches every computer) and every other decision of the library take the same
 * facts, so a host that shows them never contradicts what the library does. C and C++ alike. */
#ifndef TANDREL_FILE_SYSTEM_H
#define TANDREL_FILE_SYSTEM_H

#include "tandrel/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The answer to one question: 1 yes, 0 no (known to fall short), -1 not known or not to be relied
 * on, which the library treats as no. */
enum { TR_FACT_NO = 0, TR_FACT_YES = 1, TR_FACT_UNKNOWN = -1 };

typedef struct TRFileSystemFacts {
    char szType[64];        /* "ext4", "nfs4", "cifs", "fuse.sshfs", ...; Windows: "NTFS", ... */
    char szSource[512];     /* "server:/export", "//server/share", a device; the volume's label */
    char szMountPoint[512]; /* the folder it is mounted on; the volume's root */
    char szOptions[1024];   /* the mount's options and the file system's own, comma-separated */
    int nLocalDisk;         /* 1: a disk of this computer */
    int nNetworkDrive;      /* 1: a drive of Windows' own network client */
    int nMarkReachesAll;    /* the mark that shows a holder alive is seen from every computer */
    int nExclusiveCreate;   /* two computers cannot both create one name (take one lock) */
    int nIndexTrusted;      /* 1: every change to its folders is reported to this computer */
    char szWhy[512];        /* what falls short and what to use instead; empty when nothing does */
} TRFileSystemFacts;

/* The facts of the file system that the file or folder at pszPath lies on (a link is followed, a
 * bind mount told from its source). 1 when its file system was found; 0 when nothing is at the
 * path or it cannot be looked at (pFacts is then all unknown, and TRGetLastError says why); -1 when it exists but its file
 * system could not be told, and every fact that cannot be had is unknown. */
TANDREL_API int TRGetFileSystemFacts(const char* pszPath, TRFileSystemFacts* pFacts);

/* Whether the folder can show a holder's heartbeat. Where the mark does not reach every computer
 * (sshfs, smbnetfs and other FUSE clients, NFSv3, overlayfs), a holder renews its lock file's
 * modification time every 10 s instead, and a reader judges it by the file server's clock, which
 * the change time of a probe file made beside the lock file tells; a stopped heartbeat is told
 * from a file left alone only where the file system keeps birth times, and stays unknown
 * elsewhere. Each field is TR_FACT_YES, TR_FACT_NO or TR_FACT_UNKNOWN (not asked). */
typedef struct TRHeartbeatFacts {
    int nNeeded;     /* YES: holders here renew a heartbeat; NO: the mark reaches every computer */
    int nServerTime; /* YES: a probe file can be made here and its change time read */
    int nBirthTimes; /* YES: birth times are kept, so a stopped heartbeat reads left behind */
} TRHeartbeatFacts;

/* The heartbeat facts of the folder pszFolder; where one is needed, an empty probe file
 * (.tandrel-heartbeat.PID.N.now) is made in it and removed at once. 1 when the folder's file
 * system was found; 0 when nothing is at the path or it cannot be looked at (TRGetLastError says
 * why), pFacts then all unknown. */
TANDREL_API int TRGetHeartbeatFacts(const char* pszFolder, TRHeartbeatFacts* pFacts);

#ifdef __cplusplus
}
#endif

#endif
