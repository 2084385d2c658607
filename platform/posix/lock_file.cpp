// The lock file on POSIX: exclusive creation that is complete and marked before its name appears,
// taking over a lock file that nobody holds, reading, and a removal that deletes only the
// holder's own file.
#include "platform/backend.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/posix/case_resolution.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/failure.h"
#include "platform/process_lock.h"

namespace tandrel::platform::posix {
namespace {

// The device and inode of the lock files that this process made in watched folders and holds,
// by descriptor and holding process: they cannot change while the descriptor stays open, so the
// holder's checks that its name still names its file (IsLockedByMe, Unlock) need no fstat of
// their own. An entry goes before its descriptor is closed (close_file, remove_lock_file), the
// only ways the library closes a holder's descriptor; a descriptor that has none, or a table
// that is full, is asked as before.
struct Held {
    int fd_plus_one; // 0: free
    uint32_t owner;
    dev_t device;
    ino_t inode;
};
constexpr int kHeld = 64;
platform::ProcessLock g_held_lock;
Held g_held[kHeld] = {};

} // namespace

void remember_held(int fd, uint32_t owner, const struct stat& identity) {
    if (identity.st_ino == 0) return;
    const std::lock_guard<platform::ProcessLock> hold(g_held_lock);
    for (Held& held : g_held)
        if (held.fd_plus_one == 0) {
            held = {fd + 1, owner, identity.st_dev, identity.st_ino};
            return;
        }
}

bool recall_held(int fd, uint32_t owner, struct stat* identity) {
    const std::lock_guard<platform::ProcessLock> hold(g_held_lock);
    for (const Held& held : g_held)
        if (held.fd_plus_one == fd + 1 && held.owner == owner) {
            identity->st_dev = held.device;
            identity->st_ino = held.inode;
            return true;
        }
    return false;
}

void forget_held(int fd) {
    const std::lock_guard<platform::ProcessLock> hold(g_held_lock);
    for (Held& held : g_held)
        if (held.fd_plus_one == fd + 1) held = {};
}

} // namespace tandrel::platform::posix

namespace tandrel::platform::backend {
namespace {

using posix::another_case_exists;
using posix::failed;
using posix::failed_as;
using posix::on_found_name;
using posix::open_found;
using posix::open_retrying;
using posix::ResolvedPath;
using posix::to_fd;
using posix::to_handle;
using posix::write_all;

constexpr int kHolderFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;

// The mark is an open-file-description lock: it belongs to this open of the file and its
// duplicates, not to the process, so another open in the same process sees it as anyone's, and
// closing some other descriptor of the file does not drop it. False with errno when not taken.
bool take_mark(int fd) {
    struct flock mark;
    return posix::mark_call(fd, F_OFD_SETLK, &mark) == 0;
}

// The mark as a shared lock, for a descriptor open for reading only, which cannot take an
// exclusive one; a prober's test for an exclusive lock sees it all the same.
bool take_shared_mark(int fd) {
    struct flock mark;
    return posix::mark_call(fd, F_OFD_SETLK, &mark, F_RDLCK) == 0;
}

// path's folder, "." for a bare name; false when it does not fit.
bool folder_of(const char* path, char (&folder)[PATH_MAX]) {
    const char* slash = strrchr(path, '/');
    const size_t length = slash == nullptr ? 0
                          : slash == path  ? 1
                                           : static_cast<size_t>(slash - path);
    if (length >= sizeof folder) return false;
    if (length == 0) {
        folder[0] = '.';
        folder[1] = '\0';
        return true;
    }
    memcpy(folder, path, length);
    folder[length] = '\0';
    return true;
}

// Appends the decimal digits of value to text, which has room for them.
void put_number(char* text, unsigned long value) {
    char digits[24];
    int count = 0;
    do
        digits[count++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    size_t at = strlen(text);
    while (count > 0)
        text[at++] = digits[--count];
    text[at] = '\0';
}

// The errors that end the creation; any other says that this way of linking is not to be had
// here (no hard links, no /proc), so that the next way serves.
int link_error(int error) {
    return error == EEXIST || error == ENOSPC || error == EACCES || error == EROFS ||
                   error == EDQUOT
               ? error
               : EOPNOTSUPP;
}

// A lock file tells everyone who may read the folder who holds the file, whatever the holder's
// umask: with 0600 nobody else could read its holder and would take it for a damaged one. A file
// system that keeps no modes (some shares) refuses the change, which is no failure: its own
// mount options decide who reads there.
void readable_by_all(int fd) {
    fchmod(fd, 0644);
}

bool fill(int fd, const char* text, size_t size) {
    if (!write_all(fd, text, size)) return false;
    take_mark(fd); // without byte-range locks the file alone is the lock
    return true;
}

// Links the unnamed file fd under name (relative to the folder at): by the descriptor itself
// where the kernel lets the process that opened the file do so (Linux 6.10 and later; before,
// only with CAP_DAC_READ_SEARCH), else through its name in /proc, which costs a path walk more.
bool link_descriptor(int fd, int at, const char* name) {
    if (linkat(fd, "", at, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return false;
    char self[40] = "/proc/self/fd/";
    put_number(self, static_cast<unsigned long>(fd));
    return linkat(AT_FDCWD, self, at, name, AT_SYMLINK_FOLLOW) == 0;
}

// An unnamed file in folder, written and marked, then linked under name.
//
// O_TMPFILE takes its mode from the call less the umask, so asking for 0644 itself leaves only
// a umask that takes read bits away (077, say) to be put right; the umask is not asked, since
// reading it means setting it, which is process-wide and races with other threads. The file's
// own mode tells, and an fstat only reads, where fchmod writes the inode.
//
// held: the folder that the creation holds open, where the file is made and linked under name's
// last component; else -1, and folder is name's folder. *identity: the file's own, as the look
// at its mode saw it (st_ino 0 when that failed).
int link_unnamed(int held, const char* folder, const char* name, const char* text, size_t size,
                 uint32_t owner, struct stat* identity) {
    int fd;
    do
        fd = held >= 0 ? openat(held, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644)
                       : open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EISDIR || errno == EINVAL) errno = EOPNOTSUPP;
        return -1;
    }
    struct stat& made = *identity;
    if (fstat(fd, &made) != 0) {
        made.st_ino = 0;
        readable_by_all(fd);
    } else if ((made.st_mode & 07777) != 0644) {
        readable_by_all(fd);
    }
    const char* slash = strrchr(name, '/');
    const bool linked =
        fill(fd, text, size) &&
        (held >= 0 ? os().link_unnamed_in(to_handle(fd, owner), to_handle(held, owner),
                                          slash != nullptr ? slash + 1 : name)
                   : os().link_file(to_handle(fd, owner), nullptr, name));
    if (linked) return fd;
    const int error = link_error(errno);
    close(fd);
    errno = error;
    return -1;
}

// fd, open on a file just linked under name, when name is that file to fstat and lstat. FUSE
// gives every name a node of its own (sshfs), so that the holder could never tell its file at
// name again: there name is opened afresh and marked before fd is closed, so that this computer
// never sees the file unmarked.
int held_under(int fd, const char* name) {
    struct stat held, named;
    if (fstat(fd, &held) == 0 && lstat(name, &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
        return fd;
    const int reopened = open_retrying(name, kHolderFlags, 0);
    if (reopened < 0) return fd;
    take_mark(reopened);
    close(fd);
    lseek(reopened, 0, SEEK_END);
    return reopened;
}

// 32 bits for a temporary name, from the kernel's source of randomness; should it have none to
// give at once, from the clock, the process and a counter, which still part the draws of one
// process.
std::atomic<uint32_t> g_drawn{0};

uint32_t random_tag() {
    uint32_t tag = 0;
    if (getrandom(&tag, sizeof tag, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof tag)) return tag;
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t z = (static_cast<uint64_t>(now.tv_sec) << 32) ^ static_cast<uint64_t>(now.tv_nsec) ^
                 (static_cast<uint64_t>(getpid()) << 20) ^
                 (g_drawn.fetch_add(1) + 1) * 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

// This computer's name as a temporary name carries it: [A-Za-z0-9_-] only (any other character
// as '_'), "_" when it cannot be had.
void computer_part(char (&out)[16]) {
    char name[64] = "";
    DWORD size = sizeof name;
    if (!os().computer_name(name, &size)) name[0] = '\0';
    size_t length = 0;
    for (; name[length] != '\0' && length < sizeof out - 1; ++length) {
        const char c = name[length];
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-';
        out[length] = plain ? c : '_';
    }
    if (length == 0) out[length++] = '_';
    out[length] = '\0';
}

// "<folder>/.tandrel-<computer>.<pid>.<tag>.tmp": processes of the same id on two computers that
// share the folder, or a process id used again after a crash, never meet at one name. False when
// it does not fit.
bool temporary_name(const char* folder, char (&out)[PATH_MAX]) {
    char computer[16];
    computer_part(computer);
    const int length = snprintf(out, sizeof out, "%s/.tandrel-%s.%lu.%08x.tmp", folder, computer,
                                static_cast<unsigned long>(getpid()), random_tag());
    return length > 0 && static_cast<size_t>(length) < sizeof out;
}

// A file of a name of its own in the folder, written and marked, then linked under name and
// its own name removed (NFS, FUSE: no unnamed files, but hard links). The temporary name goes
// again whatever happens after it was made, a failed link included.
int link_named(const char* folder, const char* name, const char* text, size_t size) {
    constexpr int kDraws = 4; // a name that is taken is drawn again
    char temporary[PATH_MAX];
    int fd = -1;
    for (int draw = 0; fd < 0 && draw < kDraws; ++draw) {
        if (!temporary_name(folder, temporary)) {
            errno = EOPNOTSUPP;
            return -1;
        }
        fd = open_retrying(temporary, kHolderFlags | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno != EEXIST) return -1;
    }
    if (fd < 0) {
        errno = EOPNOTSUPP; // every name taken: the next way serves
        return -1;
    }
    readable_by_all(fd);
    const bool linked = fill(fd, text, size) && os().link_file(to_handle(fd), temporary, name);
    const int error = linked ? 0 : link_error(errno);
    if (linked) {
        const int held = held_under(fd, name);
        unlink(temporary);
        return held;
    }
    close(fd);
    unlink(temporary); // after the close: an SMB client refuses to delete an open file
    errno = error;
    return -1;
}

// The file is written and marked before its name appears, and linked under name: link refuses
// a name that exists, as O_EXCL does. -1 with errno on failure; EOPNOTSUPP when the file system
// cannot make unnamed files nor hard links, so that the caller creates the name itself.
// held: the folder of name, open, or -1 to go by its path. *identity: the file's, when the
// unnamed way made it and saw it (else st_ino 0).
int create_linked(int held, const char* name, const char* text, size_t size, uint32_t owner,
                  struct stat* identity) {
    identity->st_ino = 0;
    char folder[PATH_MAX];
    if (!folder_of(name, folder)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = link_unnamed(held, folder, name, text, size, owner, identity);
    if (fd >= 0 || errno != EOPNOTSUPP) return fd;
    identity->st_ino = 0;
    return link_named(folder, name, text, size);
}

// The name created exclusively and the text written afterwards; a reader can meet the file
// before its text. Nothing stays behind when the text cannot be written.
int create_named(const char* name, const char* text, size_t size) {
    const int fd = open_retrying(name, kHolderFlags | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        // SFTP has no "exists": sshfs reports a lost exclusive create as EPERM, and some servers
        // give EACCES. While the name is there, it is the file that someone else made.
        struct stat there;
        if ((errno == EPERM || errno == EACCES) && lstat(name, &there) == 0) errno = EEXIST;
        return -1;
    }
    readable_by_all(fd);
    take_mark(fd);
    if (write_all(fd, text, size)) return fd;
    const int error = errno;
    unlink(name);
    close(fd);
    errno = error;
    return -1;
}

int create_at(int held, const char* name, const char* text, size_t size, uint32_t owner,
              struct stat* identity) {
    const int fd = create_linked(held, name, text, size, owner, identity);
    return fd >= 0 || errno != EOPNOTSUPP ? fd : create_named(name, text, size);
}

// The creation in a watched folder, held open for its length: the look for other spellings
// before it, the unnamed file, its link, the look after it and the removal of a creation that
// met another spelling all meet that one folder, found once, whatever its path names meanwhile.
// (The ways for file systems without unnamed files go by the path, as before.)
HANDLE create_in(const posix::NameFolder& folder, const char* path, const char* text, uint32_t size,
                 pid_t owner) {
    char created[PATH_MAX];
    const size_t length = strlen(path);
    if (length >= sizeof created) {
        errno = ENAMETOOLONG;
        return failed<HANDLE>(nullptr, path);
    }
    memcpy(created, path, length + 1);
    char* const name = created + folder.name_start();
    if (folder.find(name, owner) == posix::NameFolder::Found::kSeveral) {
        errno = EEXIST;
        return failed_as<HANDLE>(Cause::kSeveralSpellings, nullptr, path, EEXIST);
    }
    struct stat identity;
    const int fd =
        create_at(folder.fd(), created, text, size, static_cast<uint32_t>(owner), &identity);
    if (fd < 0) return failed<HANDLE>(nullptr, path);
    if (!folder.another_case(name, owner, fd)) {
        posix::remember_held(fd, static_cast<uint32_t>(owner), identity);
        return to_handle(fd, static_cast<uint32_t>(owner));
    }
    unlinkat(folder.fd(), name, 0);
    close(fd);
    errno = EEXIST;
    return failed<HANDLE>(nullptr, path);
}

// Whether path, under the letter case in which the file system holds it, names the file that
// fd is open on; act then runs on that name and gives the result.
// owner: the process that holds fd as a lock file's handle, whose identity may be on record; 0
// for a descriptor of the moment.
template <class Act> bool at_own_name(int fd, uint32_t owner, const char* path, Act act) {
    struct stat held;
    if (path == nullptr ||
        ((owner == 0 || !posix::recall_held(fd, owner, &held)) && fstat(fd, &held) != 0))
        return false;
    return on_found_name(path, [&](const char* name) {
        struct stat named;
        if (lstat(name, &named) != 0) return false;
        errno = 0; // another file of that name is no reason to look under another case
        return named.st_dev == held.st_dev && named.st_ino == held.st_ino && act(name);
    });
}

} // namespace

// The name is created as the folder holds it under any letter case: an existing "PROJ.LCK" is
// the lock file that "proj.lck" names, and the exclusive creation fails on it; several spellings
// lock as well. That is asked without an lstat, as the creation refuses a name that exists as
// given. The folder is asked again after creating, which closes the race that asking only before
// would leave: of two processes that create "proj.lck" and "PROJ.LCK" at once, each sees the
// other's file, and neither holds the lock.
//
// In a folder without an index (a share) each of those looks reads the whole folder, a round
// trip to the server for every few dozen names. There the name is created as given (objects
// form it from the guarded file as its folder spells it, so that two spellings of one file meet
// at it), and only the look after the creation stays, which alone keeps two spellings from both
// holding: a folder that ignores case, as the creation itself has just shown, needs none. The
// read passes over the file just made, under whatever name the folder lists it (some list every
// name in lower case).
HANDLE create_lock_file(const char* path, const void* text, uint32_t size) {
    if (path == nullptr || (text == nullptr && size != 0))
        return failed_as<HANDLE>(Cause::kInvalidArgument, nullptr, path);
    // The process that the handle belongs to, and that asks the folder's index, asked once for
    // the whole creation.
    const pid_t owner = getpid();
    bool own_nodes = false;
    const bool unwatched = posix::in_unwatched_folder(path, &own_nodes);
    if (!unwatched) {
        const posix::NameFolder folder(path);
        if (folder.open())
            return create_in(folder, path, static_cast<const char*>(text), size, owner);
    }
    const ResolvedPath found(unwatched ? nullptr : path, true, owner);
    if (found.several()) {
        errno = EEXIST;
        return failed_as<HANDLE>(Cause::kSeveralSpellings, nullptr, path, EEXIST);
    }
    const char* created = unwatched ? path : found.c_str();
    struct stat identity;
    const int fd = create_at(-1, created, static_cast<const char*>(text), size,
                             static_cast<uint32_t>(owner), &identity);
    if (fd < 0) return failed<HANDLE>(nullptr, path);
    const bool other = unwatched ? (own_nodes || !posix::folder_ignores_case(fd, created)) &&
                                       another_case_exists(created, false, 0, fd)
                                 : another_case_exists(created, true, owner, fd);
    if (!other) return to_handle(fd, static_cast<uint32_t>(owner));
    unlink(created);
    close(fd);
    errno = EEXIST;
    return failed<HANDLE>(nullptr, path);
}

namespace {

// Another user's lock file is readable by all but writable by its maker alone, so it cannot be
// held as it is: it is made anew, as this user's, with the same text. A shared lock of the mark's
// byte, which a read-only descriptor can take, keeps a live holder out (its mark is exclusive);
// the exclusive creation decides between two users who take it over at once, so that only one
// of them holds it.
HANDLE adopt_by_making_anew(const char* path) {
    constexpr size_t kMostText = 64 * 1024; // lock files hold a few short lines
    const int fd = open_found(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return failed<HANDLE>(nullptr, path);
    std::string text(kMostText, '\0');
    struct stat st;
    ssize_t got = -1;
    const bool readable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && take_shared_mark(fd) &&
                          (got = pread(fd, &text[0], text.size(), 0)) >= 0 &&
                          static_cast<size_t>(got) < kMostText;
    const bool removed =
        readable && at_own_name(fd, 0, path, [](const char* name) { return unlink(name) == 0; });
    const int error = errno;
    close(fd);
    if (!removed)
        return readable || error != 0 ? failed<HANDLE>(nullptr, path, error)
                                      : failed_as<HANDLE>(Cause::kNotRegularFile, nullptr, path);
    text.resize(static_cast<size_t>(got));
    return create_lock_file(path, text.data(), static_cast<uint32_t>(text.size()));
}

} // namespace

HANDLE adopt_lock_file(const char* path) {
    if (path == nullptr) return failed_as<HANDLE>(Cause::kInvalidArgument, nullptr, path);
    const int fd = open_found(path, kHolderFlags | O_NONBLOCK);
    if (fd < 0) return errno == EACCES ? adopt_by_making_anew(path) : failed<HANDLE>(nullptr, path);
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular || (!take_mark(fd) && (errno == EAGAIN || errno == EACCES)) ||
        lseek(fd, 0, SEEK_END) < 0) {
        const int error = errno;
        close(fd);
        // A mark that somebody holds: the holder is there.
        return !regular ? failed_as<HANDLE>(Cause::kNotRegularFile, nullptr, path)
                        : failed<HANDLE>(nullptr, path, error);
    }
    return to_handle(fd);
}

// lstat, as the name itself is what counts: a link is no lock file, whatever it points to. Names
// that differ from it only in letter case, when there are several, are lock files that a
// case-blind folder would not even hold apart: they lock, though none of them can be read.
Entry lock_entry(const char* path) {
    if (path == nullptr) return Entry::kNone;
    struct stat st;
    if (lstat(path, &st) == 0) return S_ISREG(st.st_mode) ? Entry::kFile : Entry::kOther;
    if (errno == ENOTDIR) return Entry::kNone; // an answer, not a failure: nothing is there
    // Something that cannot be looked at (a folder that may not be searched) may be a lock.
    if (errno != ENOENT) return failed(Entry::kOther, path);
    // Where the creation looks for other spellings itself, the name as given answers.
    if (posix::in_unwatched_folder(path)) return Entry::kNone;
    // One scan of the folder answers both: the one other spelling, or several of them.
    const ResolvedPath found(path, true);
    if (found.changed() && lstat(found.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) ? Entry::kFile : Entry::kOther;
    return found.several() ? failed_as(Cause::kSeveralSpellings, Entry::kOther, path)
                           : Entry::kNone;
}

// O_NONBLOCK: a FIFO in place of a lock file must not hang its reader; fstat then refuses it.
HANDLE open_to_read(const char* path) {
    if (path == nullptr) return failed_as<HANDLE>(Cause::kInvalidArgument, nullptr, path);
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = open_retrying(path, kFlags, 0);
    // Several spellings are something of that name, though none of them can be read: only a
    // name that is nowhere is reported as not found.
    if (fd < 0 && errno == ENOENT && !posix::in_unwatched_folder(path)) {
        const ResolvedPath found(path, true);
        if (found.changed())
            fd = open_retrying(found.c_str(), kFlags, 0);
        else if (found.several())
            return failed_as<HANDLE>(Cause::kSeveralSpellings, nullptr, path, EEXIST);
        else
            errno = ENOENT;
    }
    struct stat st;
    if (fd < 0) return failed<HANDLE>(nullptr, path);
    if (posix::fresh_fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return to_handle(fd);
    close(fd);
    return failed_as<HANDLE>(Cause::kNotRegularFile, nullptr, path);
}

// The name is unlinked while the mark is still held, and only then is the handle closed: no
// prober ever sees this file unmarked, and another holder's file under the name stays.
//
// smbnetfs refuses to delete a file that is open anywhere (the server's sharing violation comes
// back as EBUSY), the holder's own handle and every reader's. There the name, just checked to be
// the holder's file, is deleted after the close, retried for a moment while readers finish;
// nobody else can create that name while the file stands.
int remove_lock_file(HANDLE holder, const char* path) {
    if (holder == nullptr) return failed_as(Cause::kInvalidArgument, 0, path);
    const int fd = to_fd(holder);
    char busy[PATH_MAX];
    busy[0] = '\0';
    bool deleted = at_own_name(fd, posix::owner_of(holder), path, [&](const char* name) {
        if (unlink(name) == 0) return true;
        const size_t length = strlen(name);
        if (errno == EBUSY && length < sizeof busy) memcpy(busy, name, length + 1);
        return false;
    });
    int error = errno;
    posix::forget_held(fd);
    close(fd);
    for (int tries = 0; !deleted && busy[0] != '\0' && tries < 500; ++tries) {
        deleted = unlink(busy) == 0;
        error = errno;
        if (deleted || error != EBUSY) break;
        const struct timespec pause = {0, 2000000};
        nanosleep(&pause, nullptr);
    }
    if (deleted) return 1;
    // No error of the system's: the name holds another file now, somebody else's lock.
    return error == 0 ? failed_as(Cause::kLockTakenAway, 0, path) : failed(0, path, error);
}

int is_file_at(HANDLE file, const char* path) {
    return file != nullptr &&
           at_own_name(to_fd(file), posix::owner_of(file), path, [](const char*) { return true; });
}

// By the descriptor for an unnamed file (existing null), else by the existing name; link refuses
// a name that exists, as O_EXCL does.
int link_file(HANDLE file, const char* existing, const char* name) {
    if (name == nullptr || (existing == nullptr && file == nullptr)) {
        errno = EINVAL;
        return failed(0, name);
    }
    if (existing != nullptr ? link(existing, name) == 0
                            : link_descriptor(to_fd(file), AT_FDCWD, name))
        return 1;
    return failed(0, name);
}

int link_unnamed_in(HANDLE file, HANDLE folder, const char* name) {
    if (file == nullptr || folder == nullptr || name == nullptr) {
        errno = EINVAL;
        return failed(0, name);
    }
    return link_descriptor(to_fd(file), to_fd(folder), name) ? 1 : failed(0, name);
}

// statx asks for the birth time, which ext4, XFS, Btrfs, tmpfs, CIFS and recent NFS keep; where
// the file system has none, the change time is what there is.
int creation_time(HANDLE file, const char* path, int64_t* seconds) {
    if (seconds == nullptr || (file == nullptr && path == nullptr))
        return failed_as(Cause::kInvalidArgument, 0, path);
    struct statx made = {};
    constexpr unsigned kWanted = STATX_BTIME | STATX_CTIME;
    const bool known = file != nullptr ? statx(to_fd(file), "", AT_EMPTY_PATH, kWanted, &made) == 0
                                       : on_found_name(path, [&](const char* name) {
                                             return statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW,
                                                          kWanted, &made) == 0;
                                         });
    if (!known) return failed(0, path);
    if ((made.stx_mask & STATX_BTIME) != 0 && made.stx_btime.tv_sec != 0) {
        *seconds = made.stx_btime.tv_sec;
        return 1;
    }
    if ((made.stx_mask & STATX_CTIME) == 0) return failed_as(Cause::kUnsupported, 0, path);
    *seconds = made.stx_ctime.tv_sec;
    return 2;
}

} // namespace tandrel::platform::backend
