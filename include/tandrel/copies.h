/* The user's working copies as a whole: the folder they go to, whether a copy that a lock file
 * names is one the user made, and listing and pruning them. C and C++ alike.
 *
 * Every copy that CreateCopy makes is recorded in the user's journal, a folder inside the copy
 * folder that only the user can write, before CreateCopy reports it: the copy's path and the
 * identity of its files, the guarded file, its lock file, when and on which computer it was made.
 * Commit and a Rollback that succeeded take the record out again. A lock file is text that anyone
 * who can write the shared folder writes, so recovery (TakeOverLock and what follows it) acts on
 * a lock file's copy entry only when the journal records that very copy for that lock file. */
#ifndef TANDREL_COPIES_H
#define TANDREL_COPIES_H

#include <stddef.h>

#include "tandrel/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Whether the copy-folder setting is what the copies use, and why not. */
typedef enum TRCopyFolderSetting {
    TR_SETTING_USED = 0,         /* the setting's folder */
    TR_SETTING_NONE = 1,         /* none is set: the user's own folder */
    TR_SETTING_NOT_WHOLE = 2,    /* not a path from the root: it would name whatever folder a host
                                    runs in; the user's own folder */
    TR_SETTING_NOT_A_FOLDER = 3, /* it names no folder that exists; the user's own folder */
    TR_SETTING_OTHERS = 4,       /* another user's folder; the user's own folder */
    TR_SETTING_OPEN = 5          /* others may write it; the user's own folder */
} TRCopyFolderSetting;

/* The folder that temporary copies go to into folder (size bytes), what the setting says into
 * setting (setting_size bytes; may be null), and why the setting is or is not used (may be
 * null). 1 when there is a folder; 0, with an empty text, when there is none or it does not fit. */
TANDREL_API int TRGetCopyFolder(char* folder, size_t size, char* setting, size_t setting_size,
                                TRCopyFolderSetting* why);

/* 1 when the user's journal records the copy at copy_path, with the very files it was made with,
 * as the working copy of the file of kind whose lock file is lock_file_path; else 0. A relative
 * copy_path is taken as a lock file names it: the path that the session which made the copy was
 * given, from whatever folder this is asked. */
TANDREL_API int TRIsMyCopy(const char* lock_file_path, int kind, const char* copy_path);

/* What TRPruneCopies did with a file. */
enum {
    TR_COPY_KEPT = 0,
    TR_COPY_REMOVED = 1,
    TR_COPY_WOULD_GO = 2,  /* a dry run: it would have been removed */
    TR_COPY_NOT_REMOVED = 3 /* it was to go, and could not be removed */
};
/* Whether a copy's lock file records it. */
enum {
    TR_RECORDED_UNCHECKED = -1, /* its lock file cannot be read now (a share not mounted) */
    TR_RECORDED_NO = 0,
    TR_RECORDED_YES = 1
};

/* One file of a working copy, as TRPruneCopies shows it. The texts live until the visitor
 * returns. */
typedef struct TRCopyInfo {
    const char* path;           /* the file */
    unsigned long long size;    /* its bytes */
    long long made;             /* when the copy was made, in seconds since 1970: the journal's
                                   time, else the file's last change of status, which is no earlier */
    const char* file_path;      /* the guarded file, from the journal; null for a copy it lacks */
    const char* lock_file_path; /* the guarded file's lock file, from the journal; or null */
    const char* recorded_by;    /* the lock file that records this copy now; or null */
    int recorded;               /* TR_RECORDED_*; TR_RECORDED_UNCHECKED for a copy without origin */
    int partial;                /* 1: an unfinished file that an interrupted copy left */
    int action;                 /* TR_COPY_* */
} TRCopyInfo;
typedef void (*TRCopyVisitor)(const TRCopyInfo* info, void* context);

/* Shows each file of the user's working copies to visit, in no particular order: those in the copy
 * folder (TempN with a guarded file's extension, and partial files) and the copies the journal
 * records elsewhere. days < 0 only lists. With days >= 0 a copy goes when no lock file records it
 * (checked by the identity of its files, whatever the spelling), its lock file can be checked
 * now, and it was made days or more days ago; a partial file goes once its writer, a process on
 * this computer, is gone, or when it has no writer named and is as old. dry_run removes nothing
 * and shows TR_COPY_WOULD_GO. 1 when the copy folder could be read, else 0 (TRGetLastError says
 * why). */
TANDREL_API int TRPruneCopies(int days, int dry_run, TRCopyVisitor visit, void* context);

#ifdef __cplusplus
}
#endif

#endif
