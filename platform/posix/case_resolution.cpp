// Case resolution of POSIX names: see case_resolution.h.
#include "platform/posix/case_resolution.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <mutex>

#include "platform/posix/file_systems.h"
#include "platform/posix/folder_index.h"
#include "platform/process_lock.h"

namespace tandrel::platform::posix {
namespace {

bool entry_exists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

enum class Match { kNone, kExact, kOne, kSeveral };

// Whether the entry of folder is the file open as own (a descriptor, or -1 for none), asked
// only for an entry whose name matched. A folder that ignores case may list the file just made
// under another spelling (lowntfs-3g with ignore_case lists every name in lower case). Its
// attributes are fetched afresh (AT_STATX_FORCE_SYNC): a FUSE kernel cache could otherwise hold
// a name's old node, whose inode number the file system may since have given to the file just
// made. Equal only when both show a device and a nonzero inode and they agree; where a file
// system numbers its nodes by name (sshfs), two names never agree, and the entry counts as
// another spelling, as it did before.
bool is_own_file(int folder, const char* entry, int own, struct stat* own_identity) {
    if (own < 0) return false;
    if (own_identity->st_ino == 0 && fstat(own, own_identity) != 0) return false;
    struct statx there;
    if (statx(folder, entry, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_INO, &there) != 0 ||
        (there.stx_mask & STATX_INO) == 0)
        return false;
    return own_identity->st_ino != 0 && there.stx_ino == own_identity->st_ino &&
           makedev(there.stx_dev_major, there.stx_dev_minor) == own_identity->st_dev;
}

// Looks for name (length bytes) in the open folder; the one name that matches under another
// case, if there is exactly one, is copied into name. With stop_at_exact false, the exact name
// is passed over and only other cases count. own: a descriptor of a file that the caller has
// just made under name, which counts under no spelling, or -1.
Match find_in_folder(int folder, char* name, size_t length, bool stop_at_exact = true,
                     int own = -1) {
    alignas(dirent64) char entries[8192];
    char found[NAME_MAX + 1];
    int matches = 0;
    struct stat own_identity;
    own_identity.st_ino = 0; // fstat only once an entry matches
    for (;;) {
        const ssize_t n = getdents64(folder, entries, sizeof entries);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const dirent64* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            if (strncmp(entry->d_name, name, length) == 0 && entry->d_name[length] == '\0') {
                if (stop_at_exact) return Match::kExact;
                continue;
            }
            if (same_ignoring_case(name, entry->d_name, length) && entry->d_name[length] == '\0' &&
                !is_own_file(folder, entry->d_name, own, &own_identity) && ++matches == 1)
                memcpy(found, entry->d_name, length);
        }
    }
    if (matches != 1) return matches == 0 ? Match::kNone : Match::kSeveral;
    memcpy(name, found, length);
    return Match::kOne;
}

// The folder part of buffer[0, name_start), "." when there is none.
void folder_part(const char* buffer, size_t name_start, char (&folder)[PATH_MAX]) {
    if (name_start == 0) {
        folder[0] = '.';
        folder[1] = '\0';
        return;
    }
    memcpy(folder, buffer, name_start);
    folder[name_start] = '\0';
}

// Resolves buffer[0, end) in place. buffer[end] is a terminator for the length of the call.
// Components are resolved from the deepest existing folder down: a path whose folder exists
// costs one scan of that folder, or none where the folder's index answers. *several tells
// whether the last component matched more than one name.
bool resolve_prefix(char* buffer, size_t end, bool known_missing, bool* several, pid_t caller) {
    const char saved = buffer[end];
    buffer[end] = '\0';
    bool changed = false;
    if (known_missing || !entry_exists(buffer)) {
        size_t name_end = end;
        while (name_end > 0 && buffer[name_end - 1] == '/')
            --name_end;
        size_t name_start = name_end;
        while (name_start > 0 && buffer[name_start - 1] != '/')
            --name_start;
        const size_t length = name_end - name_start;
        char* name = buffer + name_start;
        if (length > 0 && length <= NAME_MAX) {
            char folder_path[PATH_MAX];
            folder_part(buffer, name_start, folder_path);
            Spelling known = other_spelling(folder_path, name, length, name, caller);
            int folder = -1;
            if (known == Spelling::kAsk) {
                folder = open(folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                bool above = false;
                if (folder < 0 && name_start > 0 &&
                    resolve_prefix(buffer, name_start, false, &above, caller)) {
                    changed = true;
                    folder_part(buffer, name_start, folder_path);
                    known = other_spelling(folder_path, name, length, name, caller);
                    if (known == Spelling::kAsk)
                        folder = open(folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                }
            }
            if (folder >= 0) {
                const Match match = find_in_folder(folder, name, length);
                close(folder);
                *several = match == Match::kSeveral;
                if (match == Match::kOne) {
                    remember_spelling(folder_path, name, length);
                    known = Spelling::kKnown;
                }
            }
            changed = known == Spelling::kKnown || changed;
        }
    }
    buffer[end] = saved;
    return changed;
}

// The verdicts of in_unwatched_folder by folder, so that a question costs neither a read of the
// mount table nor a walk of the folder's path (on a share each name on the way is a round trip).
// A folder mounted over or unmounted meanwhile can only make a verdict stale in the direction
// that keeps the lock sound: a folder taken for unwatched is read after each creation of a lock
// file, one taken for watched is looked up as it always was. Only folders from the root are kept,
// since a relative one names another folder when the current folder changes.
struct Verdict {
    char folder[512]; // empty: unused
    bool unwatched;
    bool own_nodes; // FUSE: every name a node of its own
};
constexpr int kVerdicts = 16;
platform::ProcessLock g_verdict_lock;
Verdict g_verdicts[kVerdicts] = {};
int g_next_verdict = 0;

bool known_verdict(const char* folder, bool* unwatched, bool* own_nodes) {
    if (folder[0] != '/') return false;
    const std::lock_guard<platform::ProcessLock> hold(g_verdict_lock);
    for (const Verdict& verdict : g_verdicts)
        if (verdict.folder[0] != '\0' && strcmp(verdict.folder, folder) == 0) {
            *unwatched = verdict.unwatched;
            *own_nodes = verdict.own_nodes;
            return true;
        }
    return false;
}

void remember_verdict(const char* folder, bool unwatched, bool own_nodes) {
    const size_t length = strlen(folder);
    if (folder[0] != '/' || length >= sizeof g_verdicts[0].folder) return;
    const std::lock_guard<platform::ProcessLock> hold(g_verdict_lock);
    Verdict& verdict = g_verdicts[g_next_verdict];
    memcpy(verdict.folder, folder, length + 1);
    verdict.unwatched = unwatched;
    verdict.own_nodes = own_nodes;
    g_next_verdict = (g_next_verdict + 1) % kVerdicts;
}

// The read of an open folder (which this closes) for another spelling of name, of length
// bytes, where no index could answer; own as for find_in_folder.
bool read_for_other_case(int folder, const char* name, size_t length, int own) {
    if (folder < 0) return false;
    char copy[NAME_MAX + 1];
    memcpy(copy, name, length);
    copy[length] = '\0';
    const Match match = find_in_folder(folder, copy, length, false, own);
    close(folder);
    return match == Match::kOne || match == Match::kSeveral;
}

} // namespace

bool another_case_exists(const char* path, bool ask_index, pid_t caller, int own) {
    const char* slash = strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    const size_t length = strlen(name);
    if (length == 0 || length > NAME_MAX) return false;
    char folder_path[PATH_MAX];
    const size_t name_start = static_cast<size_t>(name - path);
    if (name_start >= sizeof folder_path) return false;
    folder_part(path, name_start, folder_path);
    char spelt[NAME_MAX + 1];
    const Spelling known =
        ask_index ? other_spelling(folder_path, name, length, spelt, caller) : Spelling::kAsk;
    if (known != Spelling::kAsk) return known == Spelling::kKnown;
    return read_for_other_case(open(folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC), name, length,
                               own);
}

bool in_unwatched_folder(const char* path, bool* own_nodes) {
    bool ignored = false;
    bool& fuse = own_nodes != nullptr ? *own_nodes : ignored;
    fuse = false;
    if (path == nullptr) return false;
    const char* slash = strrchr(path, '/');
    char folder_path[PATH_MAX];
    const size_t name_start = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
    if (name_start >= sizeof folder_path) return false;
    folder_part(path, name_start, folder_path);
    bool unwatched = false;
    if (known_verdict(folder_path, &unwatched, &fuse)) return unwatched;
    // The folder's attributes as the kernel has them: a share's client would otherwise ask its
    // server for them, and only the mount is wanted.
    struct statx st;
    if (statx(AT_FDCWD, folder_path, AT_STATX_DONT_SYNC, STATX_MNT_ID, &st) != 0) return false;
    const long long mount =
        (st.stx_mask & STATX_MNT_ID) != 0 ? static_cast<long long>(st.stx_mnt_id) : -1;
    FileSystemFacts facts;
    if (!mount_facts(mount, st.stx_dev_major, st.stx_dev_minor, &facts)) return false;
    unwatched = !facts.index_trusted;
    fuse = strcmp(facts.type, "fuse") == 0 || strcmp(facts.type, "fuseblk") == 0 ||
           strncmp(facts.type, "fuse.", 5) == 0;
    remember_verdict(folder_path, unwatched, fuse);
    return unwatched;
}

bool folder_ignores_case(int fd, const char* path) {
    const size_t length = path != nullptr ? strlen(path) : 0;
    if (length == 0 || length >= PATH_MAX) return false;
    char turned[PATH_MAX];
    memcpy(turned, path, length + 1);
    const char* slash = strrchr(path, '/');
    bool letters = false;
    for (size_t at = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0; at < length;
         ++at) {
        const char c = turned[at];
        if (c >= 'a' && c <= 'z') turned[at] = static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') turned[at] = static_cast<char>(c - 'A' + 'a');
        letters = letters || turned[at] != c;
    }
    struct stat held, named;
    return letters && lstat(turned, &named) == 0 && fstat(fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

NameFolder::NameFolder(const char* path) {
    if (path == nullptr) return;
    const char* slash = strrchr(path, '/');
    name_start_ = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
    length_ = strlen(path + name_start_);
    if (name_start_ >= sizeof folder_) return;
    folder_part(path, name_start_, folder_);
    int fd;
    do
        fd = ::open(folder_, O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    if (fstat(fd, &identity_) != 0) {
        close(fd);
        return;
    }
    fd_ = fd;
}

NameFolder::~NameFolder() {
    if (fd_ >= 0) close(fd_);
}

NameFolder::Found NameFolder::find(char* name, pid_t caller) const {
    if (fd_ < 0 || length_ == 0 || length_ > NAME_MAX) return Found::kAsGiven;
    switch (other_spelling_in(folder_, identity_, name, length_, name, caller)) {
    case Spelling::kNoOther:
        return Found::kAsGiven;
    case Spelling::kKnown:
        return Found::kOther;
    case Spelling::kAsk:
        break;
    }
    const int folder = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return Found::kAsGiven;
    const Match match = find_in_folder(folder, name, length_);
    close(folder);
    if (match == Match::kSeveral) return Found::kSeveral;
    if (match != Match::kOne) return Found::kAsGiven;
    remember_spelling_in(folder_, identity_, name, length_);
    return Found::kOther;
}

bool NameFolder::another_case(const char* name, pid_t caller, int own) const {
    if (fd_ < 0 || length_ == 0 || length_ > NAME_MAX) return false;
    char spelt[NAME_MAX + 1];
    const Spelling known = other_spelling_in(folder_, identity_, name, length_, spelt, caller);
    if (known != Spelling::kAsk) return known == Spelling::kKnown;
    return read_for_other_case(openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), name, length_,
                               own);
}

ResolvedPath::ResolvedPath(const char* path, bool known_missing, pid_t caller) : path_(path) {
    if (path == nullptr || path[0] == '\0') return;
    const size_t length = strlen(path);
    if (length >= sizeof buffer_) return;
    memcpy(buffer_, path, length + 1);
    changed_ = resolve_prefix(buffer_, length, known_missing, &several_, caller);
    if (changed_) path_ = buffer_;
}

} // namespace tandrel::platform::posix
