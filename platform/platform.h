// Every operating-system facility that the library uses, as one table of function pointers.
//
// The library calls os().entry(...) and nothing else of the OS. Each entry starts out as its
// back end's function (platform/posix or platform/win32, one of which is compiled); a test swaps
// an entry for the length of a scope with ScopedOverride and gets the real one back at its end.
//
// Handles are opaque and null when there is none. A handle that an entry gives out is closed
// exactly once, with the close entry of its own kind.
//
// POSIX caveats, stated once here: every entry that takes a path first resolves letter case as
// Windows would find the file (see case_resolution.h), but for lock_entry and open_to_read in a
// folder without an index of its names (a share), which ask the name as given; a file open in another process can still
// be deleted; the named mutexes are per user; the copy counter lives until the machine restarts.
#ifndef TANDREL_PLATFORM_PLATFORM_H
#define TANDREL_PLATFORM_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "platform/netbios.h"
#include "platform/win_names.h"

namespace tandrel::platform {

// The holder's liveness mark: an exclusive byte-range lock on this one byte of its lock-file
// handle, far past any content, so that no reader of the text is ever blocked by it (Windows
// byte-range locks are mandatory). The system drops it when the holder's process ends, however it
// ends; SMB and NFSv4 carry it to the server. The lock file's bytes stay as they are.
constexpr uint64_t kMarkOffset = uint64_t{1} << 40;

// What a probe of the mark saw.
enum class Mark {
    kHeld,    // somebody holds it: the holder is there
    kFree,    // nobody holds it where this computer can see
    kUnknown, // the file system cannot tell (no byte-range locks, ENOLCK)
};

// What lies at a lock path, looked at without following a link.
enum class Entry {
    kNone,  // nothing of that name
    kFile,  // a regular file: what a lock file is
    kOther, // anything else (a folder, a link, a FIFO, a socket, a device): never a lock file
};

enum class DirResult {
    kCreated,
    kParentMissing, // a folder on the way does not exist
    kFailed,        // anything else, the folder existing included
};

enum class WaitResult {
    kObtained,
    kAbandoned, // the last owner ended without releasing it; the caller owns it now
    kTimedOut,
    kFailed, // a null handle, or the wait itself failed
};

// What file_info tells of a name, without following a link that the name itself is.
struct FileInfo {
    bool regular;     // a plain file: not a link, folder or device
    uint64_t size;    // bytes
    int64_t modified; // last modification, in the back end's finest unit
    uint64_t volume;  // with index, the same for two names of one file
    uint64_t index;
    uint32_t mode;  // permission bits (POSIX; 0 on Windows)
    uint32_t owner; // user and group ids (POSIX; 0 on Windows)
    uint32_t group;
    // Seconds since 1970 of a time no earlier than the file's making: its last change of status
    // (POSIX), its creation (Windows).
    int64_t changed;
};

// How a durable file step ended.
enum class Outcome {
    kDone,
    kExists, // the name it was to create is taken
    kNoRoom, // the file system is full
    kBusy,   // another program holds the target so that it cannot be replaced
    kFailed, // anything else
};

// Who may change what lies at a path.
enum class Ownership {
    kNone,   // nothing there
    kOwn,    // the current user's, and writable by nobody else
    kOthers, // another user's
    kOpen,   // the current user's, but others may write it (everyone, or a group not the user's)
};

// Local broken-down time, the fields as struct tm has them.
struct LocalTime {
    int year;    // e.g. 2023
    int month;   // 0 to 11
    int day;     // 1 to 31
    int weekday; // 0 (Sunday) to 6
    int hour;
    int minute;
    int second;
};

// What lies at a lock path, told apart further than Entry does, for a report of it.
enum class PathKind {
    kNone,       // nothing of that name, in any letter case that finds it
    kFile,       // a regular file
    kLink,       // a symbolic link (a reparse point on Windows), whatever it points to
    kFolder,     // a folder
    kOther,      // a FIFO, a socket, a device
    kSeveral,    // nothing as given, and several names that differ from it only in letter case
    kTooLong,    // its last name is longer than a file system allows: nothing can be there
    kUnreadable, // it cannot be looked at (a folder on the way may not be searched, say)
};

// What a file system guarantees to the computers that share it.
enum class Fact {
    kUnknown, // not known, or not to be relied on: treated as kNo by everyone who asks
    kYes,
    kNo, // known to fall short
};

// The file system that a path lies on, and the facts that the library's liveness, its folder
// index and the host tool's check all take from it, so that they never disagree.
struct FileSystemFacts {
    char type[64];         // "ext4", "nfs4", "fuse.sshfs", ...; on Windows the volume's ("NTFS")
    char source[512];      // "server:/export", "//server/share", a device; the volume's label
    char mount_point[512]; // the folder it is mounted on; the volume's root
    char options[1024];    // the mount's options, then the file system's own, comma-separated
    bool local_disk;       // a disk of this computer, every change passing through its kernel
    bool network_drive;    // Windows: a drive of Windows' own network client
    // The mark (a byte-range lock) is seen by every computer that uses the file system, so that a
    // free mark means that nobody holds it.
    Fact marks_reach_all;
    // Creating a file exclusively is atomic between all of its users: two computers cannot both
    // create one name.
    Fact exclusive_create;
    // Every change to its folders is reported to this computer, so that a folder index of it
    // (folder_index.h) may stand for the folder.
    bool index_trusted;
    char why[512]; // what falls short and what to use instead; empty when nothing does
};

struct Table {
    // Files and folders.
    int (*exists)(const char* path); // anything of that name, as _access(path, 0) == 0
    Entry (*lock_entry)(const char* path);
    // The lock file. A holder's handle is read and written, carries the mark for as long as it is
    // open, and on Windows refuses delete sharing (as the handles of older holders do).
    //
    // create_lock_file makes path with text in it, exclusively, and gives the holder's handle,
    // positioned at the end: null when something of that name exists (in any letter case, on
    // POSIX) or the text could not be written whole, and then nothing of it is left. On POSIX
    // the file is complete and marked before its name appears, where the file system can make an
    // unnamed file and link it.
    HANDLE (*create_lock_file)(const char* path, const void* text, uint32_t size);
    // Opens an existing lock file as its holder and takes its mark; null when the mark is held.
    HANDLE (*adopt_lock_file)(const char* path);
    // Opens an existing regular file for reading only, sharing read, write and delete, never
    // blocking and never following a link; null for anything else.
    HANDLE (*open_to_read)(const char* path);
    // Deletes path when it still names the file that the holder's handle is open on, while the
    // mark is held where the platform allows it; closes the handle in every case. Nonzero when
    // the file was deleted.
    int (*remove_lock_file)(HANDLE holder, const char* path);
    // Whether path names the very file that the handle is open on.
    int (*is_file_at)(HANDLE file, const char* path);
    int (*read_file)(HANDLE file, void* buffer, uint32_t size, uint32_t* read);
    int (*write_file)(HANDLE file, const void* data, uint32_t size, uint32_t* written);
    int (*truncate_file)(HANDLE file, uint64_t size); // also moves the position to size
    // A duplicate belongs to the process that opened the original.
    HANDLE (*duplicate_file)(HANDLE file);
    // Whether this process opened the file (or duplicated it from one it opened): a handle that
    // a child of fork inherited is not its own, and holds nothing there.
    int (*own_handle)(HANDLE file);
    void (*close_file)(HANDLE file);
    int (*delete_file)(const char* path);
    // Copies source over target in place, as the last way to put a file back: the target keeps its
    // mode, and its data is touched only once the room for the source is had.
    int (*copy_file)(const char* source, const char* target);
    DirResult (*create_dir)(const char* path);
    // Length of the long form written to out (capacity bytes); 0 when it cannot be had.
    uint32_t (*long_path)(const char* path, char* out, uint32_t capacity);

    // Liveness. probe_mark asks without disturbing a holder. delete_refused: somebody holds path
    // open without sharing its deletion, as a holder without the mark does (Windows only).
    // locks_reach_all: the file system carries byte-range locks between all of its users, on
    // every computer (local disks, NFSv4, SMB through the kernel's or Windows' own client), so
    // that a free mark means that nobody holds it.
    Mark (*probe_mark)(HANDLE file);
    int (*delete_refused)(const char* path);
    int (*locks_reach_all)(HANDLE file, const char* path);

    // Named mutexes, as Windows has them: recursive, owned by a thread.
    HANDLE (*open_mutex)(const char* name);
    WaitResult (*wait_mutex)(HANDLE mutex, uint32_t milliseconds);
    int (*release_mutex)(HANDLE mutex);
    HANDLE (*duplicate_mutex)(HANDLE mutex);
    void (*close_mutex)(HANDLE mutex);
    // Where the named mutex lives, for a report (its file in the user's own mutex folder on POSIX,
    // the name on Windows), into out of capacity bytes, cut if need be.
    void (*mutex_place)(const char* name, char* out, uint32_t capacity);

    // The machine-wide copy counter. On Windows it is the DWORD that storage points to (the
    // library's shared section); the POSIX back end keeps it in shared memory and ignores it.
    uint32_t (*counter_load)(volatile DWORD* storage);
    uint32_t (*counter_fetch_add)(volatile DWORD* storage); // gives the value before the add
    // Sets the counter to desired when it holds expected; gives whether it did.
    int (*counter_compare_exchange)(volatile DWORD* storage, uint32_t expected, uint32_t desired);

    // Identity. The name entries behave as GetUserNameA and GetComputerNameA: nonzero for
    // success, the name then zero-terminated in buffer; *size holds the capacity on entry.
    int (*user_name)(char* buffer, DWORD* size);
    int (*computer_name)(char* buffer, DWORD* size);
    UCHAR (*netbios)(NCB* ncb);

    // Processes of this computer: the id of this one, and whether a process of that id runs (one
    // that runs but may not be looked at, as another user's, counts as running).
    uint32_t (*process_id)(void);
    int (*process_alive)(uint32_t id);

    // The user-visible report: modal on Windows, a line on standard error on POSIX.
    void (*message_box)(const char* text, const char* caption);

    // Clock.
    int64_t (*now)(void); // seconds since 1970
    void (*pause)(uint32_t milliseconds);
    int (*local_time)(int64_t seconds, LocalTime* out);

    // Multibyte text: whether c is the first byte of a two-byte character of the ANSI code page.
    int (*is_lead_byte)(unsigned char c);

    // Durable working copies and their put-back.
    // Copies source to target, creating target exclusively, and flushes its data to the disk
    // before it returns. The target takes the source's modification time; its mode and owner are
    // like's when like is given (POSIX, where the process may set them), else the source's mode.
    // A target that it created and could not fill is removed again.
    Outcome (*copy_new)(const char* source, const char* target, const FileInfo* like);
    // Gives from the name to, which must be free: kExists when it is taken. Written through.
    Outcome (*rename_new)(const char* from, const char* to);
    // Puts replacement in the place of target in one step, target existing or not; a link at
    // target is replaced, never followed. Written through. kBusy when a program holds target.
    Outcome (*replace_file)(const char* replacement, const char* target);
    // What is at path; 0 when nothing is.
    int (*file_info)(const char* path, FileInfo* info);
    // Brings the folder's entries (names made, renamed or removed in it) to the disk.
    int (*flush_folder)(const char* folder);
    // Brings an open file's data to the disk.
    int (*flush_file)(HANDLE file);
    // Brings the data of the plain file at path to the disk, opened never through a link and
    // never waiting; 0 when it could not.
    int (*flush_path)(const char* path);
    // Calls each with the name of every entry of folder but "." and ".."; 0 when it cannot be read.
    int (*list_folder)(const char* folder, void (*each)(const char* name, void* context),
                       void* context);
    // The user's own folder for working copies, made when missing, for a copy-folder setting
    // that is empty or cannot be used; its length, 0 when it cannot be had.
    uint32_t (*user_copy_folder)(char* out, uint32_t capacity);
    // Creates path exclusively, readable and writable by the user alone, with data in it, and
    // flushes it to the disk; kExists when the name is taken. Nothing of it stays on failure.
    Outcome (*write_new)(const char* path, const void* data, uint32_t size);

    // Makes the folder path for the user alone when it is missing; nonzero when it is a folder
    // (not a link) whose entries nobody but the user can change.
    int (*private_folder)(const char* path);
    // Who may change what is at path; follow: a link as its last component stands for what it
    // names. (Windows: kOwn for anything that exists; its access lists decide who may write.)
    Ownership (*ownership)(const char* path, int follow);
    // The path from the root, without "." and ".."; its length, 0 when it does not fit. POSIX:
    // through no link in its folder part, and 0 when that folder does not exist.
    uint32_t (*full_path)(const char* path, char* out, uint32_t capacity);

    // Whether the programs that this process starts from now on get the handle too (POSIX: the
    // descriptor stays open across exec; Windows: the handle is inherited). On POSIX a mark held
    // through the handle then stays held for as long as any of them keeps it open; on Windows it
    // ends with the process that took it all the same. Nonzero when the flag was set.
    int (*inherit_file)(HANDLE file, int inherit);

    // The spelling of path that every spelling of the same file shares, for the lock path that
    // is formed from it, into out of capacity bytes; its length. Windows: each name without the
    // trailing dots and spaces that Win32 drops, and in its long form as far as the path exists;
    // 0 for a name that Win32 opens as a device (NUL, CON.txt, COM1 ...) or a path with a stream
    // in it (a colon beyond the drive). POSIX: the path itself. 0 as well when it does not fit.
    uint32_t (*lock_spelling)(const char* path, char* out, uint32_t capacity);
    // Whether the process's window station is one that a user sees, so that a message box can be
    // read and clicked (Windows: WSF_VISIBLE; a service's station in session 0 is not). POSIX: 0,
    // its report is a line on standard error wherever it runs.
    int (*visible_desktop)(void);
    // Reads from offset without moving the handle's position, so that a holder reads its own
    // lock file through the handle it writes at the end of, and never opens the file again (under
    // Wine every open of a locked file keeps a descriptor of the wine server until the lock ends).
    int (*read_at)(HANDLE file, uint64_t offset, void* buffer, uint32_t size, uint32_t* read_count);
    // Gives a file one more name, name, which must be free: the file at existing, or, when
    // existing is null, the unnamed file that file is open on (POSIX, where the kernel links one;
    // Windows has none and refuses). Nonzero when done; else errno or the last error tells why.
    int (*link_file)(HANDLE file, const char* existing, const char* name);
    // When the file was made, as its file system records it, in seconds since 1970 (UTC): of the
    // open file, or of path when file is null (never through a link). 1: its birth time (statx's
    // on Linux, the creation time on Windows); 2: the file system keeps none, and this is its last
    // change of status, which the making set and every later rewrite moves on; 0: neither.
    int (*creation_time)(HANDLE file, const char* path, int64_t* seconds);
    // Creates an empty file at path exclusively, for the user alone, never through a link, and
    // closes it again; nothing is flushed, so that it costs no more than a name. kExists when the
    // name is taken.
    Outcome (*create_new)(const char* path);
    // Whether the mark on the open file is held through this computer, as its kernel lists the
    // byte-range locks taken through it: 1 when a process of this computer holds it (on a
    // network file system, one taken through this client); 0 when none does, on a file system
    // whose every lock of this computer the list shows (its disks, NFS); -1 when it cannot tell
    // (no such list, as on Windows; a file system whose locks it may not show).
    int (*mark_held_here)(HANDLE file);
    // The path from the root that path names from the current folder at this moment, looking at
    // nothing on the disk, into out of capacity bytes; its length, 0 when the current folder
    // cannot be had or the result does not fit. Windows: as GetFullPathName, so a drive-relative
    // "D:file" takes that drive's current folder and every separator becomes '\'. POSIX: a path
    // from the root as it is, else the current folder, '/' and path, "./" at its start dropped
    // (".." stays: only the system knows what a link before it leads to).
    uint32_t (*absolute_path)(const char* path, char* out, uint32_t capacity);
    // Whether a process whose hold on the file this one cannot see may have it open, so that a
    // free mark proves nothing. POSIX: a wine server of this computer has that very file open (a
    // Windows program under Wine may hold it as holders without the mark did, refusing delete
    // sharing, which Linux cannot see), or one runs whose descriptors may not be looked at.
    // Windows: 0, since delete_refused sees such holders there.
    int (*opened_unseen)(HANDLE file);
    // What lies at path, looked at as lock_entry looks (never through a link that the name itself
    // is; on POSIX the one other spelling in letter case counts as the name); *system_error
    // (errno, or the last error on Windows) for kUnreadable and kTooLong, else 0. The path as
    // the folder spells what was found goes into spelt (capacity bytes; may be null): on POSIX
    // that other spelling, else the path itself. kSeveral is POSIX's alone: a Windows folder
    // never holds two names that differ only in letter case.
    PathKind (*path_kind)(const char* path, char* spelt, uint32_t capacity, int* system_error);
    // Which file system the open file (when file is given) or path lies on, and what it
    // guarantees (FileSystemFacts); every fact it cannot establish is kUnknown or false. 1 when
    // the file system was found; 0 when nothing is at path (errno or the last error: ENOENT,
    // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND) or it cannot be looked at; -1 when it exists but
    // its mount could not be found. POSIX: the mount that its real location lies on, as the kernel
    // resolves it (by the mount id, so a bind mount is told from the mount of its source), with a
    // link as the last component followed. Windows: the drive's type and its volume, and under
    // Wine the Unix mount beneath, judged by the same rules.
    int (*file_system_facts)(HANDLE file, const char* path, FileSystemFacts* out);
    // Whether the file system tells, without their bytes being read, that the plain files a and b
    // hold the same bytes: they are one file (the same volume and index), or, on Linux, they are
    // of one size and every byte of both lies at the same place of the disk, as a clone leaves
    // them (the extent maps, FIEMAP, after the data waiting in memory is written). 0 when they
    // differ or it cannot tell (no extent maps, extents whose place says nothing, a link, no
    // file): only the bytes can decide then. Opens both as sources are opened.
    int (*shares_data)(const char* a, const char* b);
    // The mutex that serialises what is done to the lock file at path, for an object whose named
    // mutex (open_mutex) is named. Windows: named itself, the path ignored: one
    // mutex per session, under the name that every older holder waits on. POSIX: one of a fixed
    // set of 1024 stripes, kept in one file beside the named mutex's (its name and ".stripes"),
    // and picked by a hash of the path (folded to ignore letter case; nothing is looked at on
    // the disk), so that Locks of different files never wait on each other's creation unless
    // their paths share a stripe (one pair in 1024). The handle is the table's: waited on and
    // released as any mutex, never closed, and good for as long as named is open. Null when
    // named is null or the stripes cannot be had, the failure recorded.
    HANDLE (*path_mutex)(HANDLE named, const char* path);
    // The path as the file system holds its letter case, for the guarded path that an object acts
    // on and the lock path formed from it, so that every spelling of one file meets at one lock
    // name and the exclusive creation decides between them. POSIX: each component missing as
    // given under the one spelling that its folder holds ignoring case (case_resolution.h), the
    // rest as given; asked once, when an object is given its path. Windows: the path itself, its
    // file systems ignoring case. Its length; 0 when it does not fit.
    uint32_t (*found_spelling)(const char* path, char* out, uint32_t capacity);
    // The heartbeat of a lock on a file system whose marks do not reach every computer
    // (locking/heartbeat.h). set_modified sets the open file's modification time to that second
    // (since 1970, UTC) and changes no byte of it; nonzero when done. heartbeat_interval: the
    // milliseconds between two renewals (10 s).
    int (*set_modified)(HANDLE file, int64_t seconds);
    uint32_t (*heartbeat_interval)(void);
    // A thread of the library that runs body(context) and ends when body returns; null when
    // none could start, the failure recorded. end_thread lets go of one whose body has returned
    // or is returning: POSIX joins it; Windows waits until it has left the DLL's code for good,
    // which it does without the loader lock, so that the DLL's unload (a static destructor) may
    // end it: the thread keeps no reference to the DLL, and a host's FreeLibrary unloads it.
    HANDLE (*start_thread)(void (*body)(void*), void* context);
    void (*end_thread)(HANDLE thread);
    // The open file's last modification, in seconds since 1970 (UTC), and the nanoseconds past
    // that second into nanoseconds unless it is null, as its file system records it; 0 when it
    // cannot be had.
    int (*modified_time)(HANDLE file, int64_t* seconds, uint32_t* nanoseconds);
    // Milliseconds since some moment after boot, a computer's suspension included, and never
    // set back: the time that passes here, whatever the calendar clock is set to.
    uint64_t (*uptime_ms)(void);
    // Gives the unnamed file that file is open on the name name in folder, a folder held open
    // (POSIX: a descriptor of it, as a handle), so that a creation that looked at that folder
    // links into that very folder whatever its path names meanwhile; name must be free there.
    // Windows makes no unnamed files and refuses. Nonzero when done; else errno or the last error
    // tells why.
    int (*link_unnamed_in)(HANDLE file, HANDLE folder, const char* name);
};

// The table in use.
Table& os();

// The back end's own entries, as they were before any test swapped one.
const Table& defaults();

// The name of the back end compiled in: "win32" or "posix".
const char* backend_name();

// Path syntax of the target. Windows: drive letters, '\' and '/' both separate, '\' is written.
// POSIX: no drives, '/' is the only separator.
char path_separator();
bool is_path_separator(char c);
bool paths_have_drives();

// Replaces one entry of the table until the end of the scope:
//     ScopedOverride guard(&Table::exists, [](const char*) { return 0; });
template <class T> struct NonDeduced { using type = T; };

template <class Fn> class ScopedOverride {
public:
    // The replacement is not deduced, so a lambda without captures converts to the entry's type.
    ScopedOverride(Fn Table::*entry, typename NonDeduced<Fn>::type replacement)
        : entry_(entry), saved_(os().*entry) {
        os().*entry = replacement;
    }
    ~ScopedOverride() { os().*entry_ = saved_; }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    Fn Table::*entry_;
    Fn saved_;
};

} // namespace tandrel::platform

#endif
