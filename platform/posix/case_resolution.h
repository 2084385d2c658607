// Letter case of names on POSIX. Windows file systems ignore case and ext4 does not, so a path
// that does not exist as given is looked up the way Windows would find it: each missing component
// is matched in its folder ignoring letter case (ASCII and beyond, case_folding.cpp); the exact
// name always wins; a name that matches no entry, or several, stays as given. "proj.d01" thereby
// names an existing "proj.D01".
//
// Lookups try the path as given first and resolve only when it is missing; whatever creates a
// name resolves first, so that it never makes "proj.lck" beside an existing "proj.LCK". The lock
// file's exclusive creation checks after creating as well (lock_file.cpp). On local file systems
// a folder's index answers without reading the folder (folder_index.h). Where no index can be
// kept (a share), a lock file's lookups ask only the name as given (in_unwatched_folder).
#ifndef TANDREL_PLATFORM_POSIX_CASE_RESOLUTION_H
#define TANDREL_PLATFORM_POSIX_CASE_RESOLUTION_H

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace tandrel::platform::posix {

// One character of the UTF-8 text of length bytes at *at, folded to ignore its case, and *at
// moved past it (case_folding.cpp). A byte that begins no well-formed character is read alone,
// as a value that no character folds to.
uint32_t folded_char(const char* text, size_t length, size_t* at);

// Whether the first length bytes of a and b are equal ignoring case, as Unicode's simple case
// folding ignores it.
bool same_ignoring_case(const char* a, const char* b, size_t length);

// The path to hand to the system for a path the library was given. Resolution changes only the
// case of letters, so the result is as long as the path; a path that does not fit is used as is.
class ResolvedPath {
public:
    // known_missing: the caller has just seen that the path does not exist as given. caller: the
    // calling process's id, when the caller has it (see other_spelling).
    explicit ResolvedPath(const char* path, bool known_missing = false, pid_t caller = 0);
    const char* c_str() const { return path_; }
    // Whether some component was found under another case.
    bool changed() const { return changed_; }
    // Whether the last component, missing as given, matched several names under other cases.
    bool several() const { return several_; }

private:
    char buffer_[PATH_MAX];
    const char* path_;
    bool changed_ = false;
    bool several_ = false;
};

// Whether the folder of path holds an entry whose name equals path's last component under
// another letter case. ask_index false: the folder is known to have no index
// (in_unwatched_folder), and is read at once. caller: as for ResolvedPath. own: a descriptor of
// the file just made at path, or -1; an entry of the read that is that very file (same device
// and inode) is no other spelling, whatever name the folder lists it under.
bool another_case_exists(const char* path, bool ask_index = true, pid_t caller = 0, int own = -1);

// The folder of a name that is about to be made, opened once (O_PATH) and its identity taken
// with it, so that the look for the name's other spellings before the creation, the unnamed file
// and its link, and the look after them meet that one folder, whatever its path names meanwhile,
// and none of them walks the path again. Meant for a watched folder (in_unwatched_folder), whose
// index answers both looks.
class NameFolder {
public:
    // Opens the folder of path, whose last component is the name; open() tells whether it could
    // be (a folder missing as spelt, say, cannot, and is left to ResolvedPath).
    explicit NameFolder(const char* path);
    ~NameFolder();
    NameFolder(const NameFolder&) = delete;
    NameFolder& operator=(const NameFolder&) = delete;

    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Where the name begins in the path given, and its length.
    size_t name_start() const { return name_start_; }
    size_t name_length() const { return length_; }

    enum class Found { kAsGiven, kOther, kSeveral };
    // How the folder holds the name before a creation, as ResolvedPath finds a name known to be
    // missing: under one other spelling (kOther, copied into name, which holds name_length()
    // bytes), under several, or not at all under another (kAsGiven).
    Found find(char* name, pid_t caller) const;
    // Whether the folder holds name (name_length() bytes) under another letter case, as
    // another_case_exists tells, own included.
    bool another_case(const char* name, pid_t caller, int own = -1) const;

private:
    int fd_ = -1;
    struct stat identity_;
    char folder_[PATH_MAX];
    size_t name_start_ = 0;
    size_t length_ = 0;
};

// Whether path's folder lies on a file system whose changes do not all pass through this
// computer's kernel (NFS, SMB, FUSE, overlayfs), where no index of its names is kept and every
// lookup that ignores letter case reads the whole folder: on a share, a round trip to the server
// for every few dozen names. There the exclusive creation of a lock file decides, looking for
// other spellings after it has created (lock_file.cpp), and a question about a lock file that
// does not exist as given is answered from that name. Told from the mount table without a round
// trip; a folder that cannot be told counts as watched, so that its lookups stay as they were.
// *own_nodes (may be null): a FUSE file system, which gives every name a node of its own, so that
// two names of one file cannot be told to be one (folder_ignores_case).
bool in_unwatched_folder(const char* path, bool* own_nodes = nullptr);

// Whether the folder that holds the file open as fd at path ignores letter case, as a share of
// a Windows server, or Samba's by default, does: the name with the case of its ASCII letters
// turned names that very file. Such a folder cannot hold another spelling of the name beside it,
// so that the exclusive creation alone decided. False wherever that is not shown (a name without
// ASCII letters; FUSE, which gives every name a node of its own).
bool folder_ignores_case(int fd, const char* path);

// Runs attempt on the path as given and, when that failed because nothing of that name exists,
// once more under the letter case in which the file system holds the name, if it holds one.
// Whatever creates a name resolves it first instead (ResolvedPath).
template <class Attempt> bool on_found_name(const char* path, Attempt attempt) {
    if (attempt(path)) return true;
    if (errno != ENOENT) return false;
    const ResolvedPath found(path, true);
    if (found.changed()) return attempt(found.c_str());
    errno = ENOENT; // the lookup's own calls leave errno as the failure's, for its report
    return false;
}

} // namespace tandrel::platform::posix

#endif
