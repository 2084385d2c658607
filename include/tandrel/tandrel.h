// Tandrel guards a data file while it is edited: an advisory lock file beside the file that names
// its holder, a working copy that is committed or rolled back, and the identity of the user and
// the machine.
//
// A host makes one CzuTandrel per guarded file:
//
//     CzuTandrel file("D:\\data\\proj.D03", FILE_TYPE_MULTIPART, "lck");
//     if (file.Lock()) {              // creates D:\data\proj.lck naming this user and machine
//         file.CreateCopy(NULL);      // backs the five members up into the user's copy folder
//         ...edit...
//         file.Commit();              // or file.Rollback() to put the backup back
//         file.Unlock();              // deletes the lock file
//     }
//
// Every operation runs on the caller's thread; one object is used by one thread at a time.
// Results are 1 for success or yes and 0 for failure or no; after a failure, TRGetLastError
// (tandrel/failure.h) tells why, on the same thread. Paths are 8-bit strings of at most
// 511 characters in the process's ANSI code page; output buffers need 512 bytes.
#ifndef TANDREL_TANDREL_H
#define TANDREL_TANDREL_H

#include "tandrel/copies.h"
#include "tandrel/export.h"
#include "tandrel/failure.h"
#include "tandrel/file_system.h"
#include "tandrel/identity.h"
#include "tandrel/lock_info.h"
#include "tandrel/win_types.h"

// The kind of a guarded file, which decides the files that its path stands for. Other values can
// be stored and stand for no file at all; the fixed underlying type makes every int a valid value.
enum enumFileType : int {
    FILE_TYPE_SINGLE = 0,    // the path itself
    FILE_TYPE_MULTIPART = 1, // five members: the path's base name with .d01 to .d05
    FILE_TYPE_ARCHIVE = 2,   // the path's base name with .qrx, through the archive library
};

// The entries of a lock file that GetLockFileInfo reads; other values read nothing.
enum enumLFEntryType : int {
    LF_ENTRY_USERNAME = 0, // the holder: user name, "$", computer name
    LF_ENTRY_LOCKTIME = 1, // the local time of locking, as "Wed Nov  1 22:13:20 2023"
    LF_ENTRY_COPYFILE = 2, // one blank, then the holder's working copy
};

// Whether the holder of a lock file is still there. The holder keeps a mark on its open lock file
// that the system drops when its process ends, however it ends; the lock file's text stays as
// it is. Left behind is only ever said where the file system shows every computer's marks.
enum enumLockState : int {
    LS_NONE = 0,        // no lock file
    LS_LIVE = 1,        // its holder is there
    LS_LEFT_BEHIND = 2, // nobody holds it: its holder ended without unlocking, as a crash does
    LS_UNKNOWN = 3,     // this file system cannot tell (a FUSE client, no byte-range locks)
};

// The state of the lock file at pszLockFilePath, whoever made it.
extern "C" TANDREL_API enumLockState TRGetLockState(const char* pszLockFilePath);

// When the lock file at pszLockFilePath was made, in seconds since 1970 (UTC), as its file
// system records it: the same moment for every reader in every zone, from the clock of whoever
// sets the file's times (the file server for a share). 1: from its birth time; 2: the file system
// keeps none, and its change time is used, which tells the making only while nothing has
// rewritten the file since (it carries no copy entry, and lies a whole number of quarter hours,
// give or take 30 s, from its LockTime, the holder's wall clock); 0: not known, *pSeconds
// unchanged. The LockTime text itself stays the holder's local time, zone unknown.
extern "C" TANDREL_API int TRGetLockFileMade(const char* pszLockFilePath, long long* pSeconds);

// Whether the lock at pszLockFilePath is held through this computer: 1 when its holder's mark is
// held by a process of this computer (on Linux, as its kernel lists the locks taken through it;
// never while a file server of this computer may hold locks for others), 0 when the mark is held
// from another computer, -1 when that cannot be told (no holder there, no such list, as on
// Windows). The holder's name cannot tell it: it keeps only 15 characters of the computer name.
extern "C" TANDREL_API int TRIsLockHeldHere(const char* pszLockFilePath);

// Where the library's messages go ("The file you are trying to lock doesn't exist!", "The file is
// currently locked by <holder>\nat the time <time>." and the others that Lock shows, all
// captioned "Error"). By default
// they are a modal message box on Windows and a line on standard error on POSIX; a host that sets
// a handler gets them instead, with the context it gave, on the thread that called Lock. A null
// handler restores the default. Set it once, before the first Lock.
typedef void (*TRMessageHandler)(const char* pszText, const char* pszCaption, void* pContext);
extern "C" TANDREL_API void TRSetMessageHandler(TRMessageHandler handler, void* pContext);

// The kind that an extension (with or without one leading dot) stands for: 2 for qrx, 1 for
// D01 to D05, ignoring letter case; 0 for anything else; -1 for null or an empty text.
extern "C" TANDREL_API int TRGetFileType(const char* pszExt);

class CzuTandrel;
namespace tandrel {
struct ObjectAccess; // the library's own way to an object's fields, for free functions beside it
}

// Puts the working copy at pszCopyPath back over pFile's guarded file and takes the copy entry
// out of the lock file, which pFile must hold: for a copy that the user has checked, where the
// journal does not record it (one made on another computer, say; see tandrel/copies.h). Only
// regular files of the user's own are read, never through a link. 1 when every file of the copy
// is back.
extern "C" TANDREL_API int TRRollbackFrom(CzuTandrel* pFile, const char* pszCopyPath);

// Whether the programs that the host starts from now on get pFile's open lock file, and with it
// the mark that tells that its holder is there. On POSIX the mark belongs to the open file, not to
// the process: while any of those programs runs, the lock reads as live, even after the host
// itself has ended, and once the last of them has ended a lock that nobody unlocked reads as left
// behind. On Windows the mark ends with the process that took it, whoever else has the handle;
// a host there ends its programs with itself (a job object, say). Set it just before starting the
// programs and clear it right after, so that no other program gets the handle. 1 when pFile holds
// the lock (bInherit nonzero) or has a lock file open (bInherit 0) and the flag was set.
extern "C" TANDREL_API int TRInheritLock(CzuTandrel* pFile, int bInherit);

class TANDREL_API CzuTandrel {
    friend struct tandrel::ObjectAccess;

public:
    CzuTandrel(const char* pszFilePath, enumFileType eFileType, const char* pszLockExt);
    // A copy refers to the same mutexes and lock file through handles of its own.
    CzuTandrel(const CzuTandrel& other);
    CzuTandrel& operator=(const CzuTandrel& other);
    // Closes the handles. It does not unlock: a held lock file stays on disk.
    virtual ~CzuTandrel();

    // Makes the working copy: into the user's copy folder as TempN when pszCopyPath is null,
    // else to pszCopyPath.
    virtual int CreateCopy(const char* pszCopyPath);
    virtual int Lock();
    // Deletes the lock file, only while it is still the file that this object created; nonzero
    // when it did.
    virtual int Unlock();
    // Deletes the working copy.
    virtual int Commit();
    // Puts the working copy back over the guarded file and forgets it.
    virtual int Rollback();
    // Puts the working copy back over the guarded file and keeps it.
    virtual int ReplacedByCopy();
    // Starts over with another guarded file. A held lock file stays on disk, no longer held; its
    // handle, and with it the mark, stays until this object locks again or ends, so that the
    // lock reads as live until then.
    virtual void Reset(const char* pszFilePath, enumFileType eFileType, const char* pszLockExt);

    enumFileType GetFileType() const;
    tandrel::win::DWORD GetUserData() const;
    void SetUserData(tandrel::win::DWORD dwUserData);

    // Whether a file, a folder or an archive known to the archive library has this path.
    int DoesFileExists(char* pszPath) const;
    // Whether every file that the guarded path stands for exists.
    int IsFilePathValid() const;

    int IsLocked() const;            // a lock file exists, whoever made it
    int IsLockedByMe() const;        // ...and it is the very file that this object created
    int IsLockedByMyUsrName() const; // ...and it names this user on this computer
    int HasMyCopy() const;           // the recorded working copy exists
    // Whether the holder of this object's lock file is there; see enumLockState.
    enumLockState GetLockState() const;
    // Becomes the holder of a lock file that nobody holds any more, so that its recorded working
    // copy can be rolled back or committed and the lock file unlocked: the way to recover what a
    // crashed session left. Only a left-behind lock is taken, or with bForce also one whose
    // state is unknown; never a live one. Gives 1 when this object holds the lock afterwards.
    // The copy that the lock file names becomes this object's working copy only when the user's
    // journal records that very copy for this lock file; otherwise none is recorded, Rollback
    // and ReplacedByCopy give 0 and Commit deletes nothing (see TRIsMyCopy, TRRollbackFrom).
    int TakeOverLock(int bForce);

    // Copies one entry of the lock file into pszInfo, which holds nLen bytes.
    void GetLockFileInfo(char* pszInfo, int nLen, enumLFEntryType eEntryType) const;

    void GetFilePath(char* pszOut) const;
    void GetLockFilePath(char* pszOut) const;
    void GetCopyFilePath(char* pszOut) const;
    void GetFileName(char* pszOut) const;
    void GetLockFileName(char* pszOut) const;
    void GetCopyFileName(char* pszOut) const;
    void GetFileNameNoExt(char* pszOut) const;
    void GetLockFileNameNoExt(char* pszOut) const;
    void GetCopyFileNameNoExt(char* pszOut) const;
    void GetFileDir(char* pszOut) const;
    void GetLockFileDir(char* pszOut) const;
    void GetCopyFileDir(char* pszOut) const;

protected:
    void AddCopyEntry();
    void DelCopyEntry();
    void GetLockFileInfo(char* pszInfo, int nLen, const char* pszKey) const;

    void GetFilePathGeneric(const char* pszPath, char* pszOut) const;
    void GetFileNameGeneric(const char* pszPath, char* pszOut) const;
    void GetFileNameNoExtGeneric(const char* pszPath, char* pszOut) const;
    void GetFileDirGeneric(const char* pszPath, char* pszOut) const;

    // Makes sure that the folder exists, creating missing parents first.
    int CreateDir(const char* pszDir);
    // The text before the last separator, trailing separators ignored, cut to dwSize - 1
    // characters. Gives its length, 0 when there is no parent, 0xFFFFFFFF for a bad argument.
    tandrel::win::DWORD GetParentDir(const char* pszPath, char* pszParent,
                                     tandrel::win::DWORD dwSize);

    void TrimLeft(char* psz);
    void TrimLeft(char* psz, char ch);
    void TrimRight(char* psz);
    void TrimRight(char* psz, char ch);

    // The number of the next temporary working copy, one counter for every process on the
    // machine that has the library loaded.
    static tandrel::win::DWORD m_dwNextCookie;

private:
    int m_bLocked;
    char m_szFilePath[512];
    char m_szLockFilePath[512];
    char m_szCopyFilePath[512];
    tandrel::win::HANDLE m_hLockMutex;
    tandrel::win::HANDLE m_hCopyMutex;
    tandrel::win::HANDLE m_hLockFile;
    enumFileType m_eFileType;
    tandrel::win::DWORD m_dwUserData;
};

// A CzuTandrel that holds the lock on its guarded file for exactly its own life: it locks when it
// is constructed, unlocks when it is destroyed, moves the lock at Reset, and makes a working copy
// only while it holds the lock. Whether construction got the lock, IsLockedByMe() tells.
//
//     CzuTandrelLk file(path, FILE_TYPE_SINGLE, "lck");
//     if (file.IsLockedByMe() && file.CreateCopy()) { ...edit...; file.Commit(); }
class TANDREL_API CzuTandrelLk : public CzuTandrel {
public:
    CzuTandrelLk(const char* pszFilePath, enumFileType eFileType, const char* pszLockExt);
    CzuTandrelLk(const CzuTandrelLk& other);
    CzuTandrelLk& operator=(const CzuTandrelLk& other);
    ~CzuTandrelLk() override;

    // A temporary copy, while this object holds the lock; 0 otherwise. The base's
    // CreateCopy(const char*) is private here, which a CzuTandrel pointer or a qualified call
    // still reaches.
    int CreateCopy();
    // Unlocks, starts over with the new file, locks it.
    void Reset(const char* pszFilePath, enumFileType eFileType, const char* pszLockExt) override;

private:
    // Named here, so that the compiler knows that the copy to a path of one's own is kept from
    // this class on purpose, not hidden by mistake; it adds no function and no virtual slot.
    using CzuTandrel::CreateCopy;
};

#endif
