// Whether a Windows program under Wine on this computer may hold a lock file without its mark.
// Holders before the mark kept their lock file open and refused delete sharing; Linux sees no
// sharing modes, only the descriptor that the wine server keeps for every open file of its
// prefix. So a free mark is no proof while a wine server has that very file open, nor while one
// runs whose descriptors this process may not look at.
#include "platform/backend.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/posix/descriptor.h"

namespace tandrel::platform::backend {
namespace {

// The wine server starts as "wineserver" and runs as wineserver64 (or wineserver32); the kernel
// keeps at most 15 characters of the name.
bool is_wine_server(int proc, const char* pid) {
    char path[64];
    const size_t length = strlen(pid);
    if (length + sizeof "/comm" > sizeof path) return false;
    memcpy(path, pid, length);
    memcpy(path + length, "/comm", sizeof "/comm");
    const int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char name[32];
    ssize_t got;
    do
        got = read(fd, name, sizeof name - 1);
    while (got < 0 && errno == EINTR);
    close(fd);
    if (got <= 0) return false;
    name[got] = '\0';
    return strncmp(name, "wineserver", 10) == 0;
}

enum class Seen { kNotOpen, kOpen, kCannotTell };

// Whether the process pid has the file (device, inode) open. A descriptor's link is followed to
// its file without asking a network file system's server (AT_STATX_DONT_SYNC), so that a server
// of another share that does not answer never holds this up.
Seen has_open(int proc, const char* pid, dev_t device, ino_t inode) {
    char path[64];
    const size_t length = strlen(pid);
    if (length + sizeof "/fd" > sizeof path) return Seen::kCannotTell;
    memcpy(path, pid, length);
    memcpy(path + length, "/fd", sizeof "/fd");
    const int folder = openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errno == ENOENT ? Seen::kNotOpen : Seen::kCannotTell; // ENOENT: ended
    DIR* listing = fdopendir(folder);
    if (listing == nullptr) {
        close(folder);
        return Seen::kCannotTell;
    }
    Seen seen = Seen::kNotOpen;
    const struct dirent* entry;
    while (seen == Seen::kNotOpen && (entry = readdir(listing)) != nullptr) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        struct statx st;
        if (statx(folder, entry->d_name, AT_STATX_DONT_SYNC, STATX_INO, &st) != 0) {
            // A descriptor closed meanwhile is none; one that may not be looked at could be it.
            if (errno != ENOENT) seen = Seen::kCannotTell;
            continue;
        }
        if (st.stx_ino == inode && makedev(st.stx_dev_major, st.stx_dev_minor) == device)
            seen = Seen::kOpen;
    }
    closedir(listing);
    return seen;
}

} // namespace

// Every process of this computer's /proc is looked at by its name, which costs a read per
// process; this is asked only of a lock file whose mark is free, just before it would be called
// left behind. Without /proc there is no wine server to be found, and the rule stays as it was.
int opened_unseen(HANDLE file) {
    struct stat target;
    if (file == nullptr || fstat(posix::to_fd(file), &target) != 0) return 0;
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return 0;
    DIR* processes = fdopendir(proc);
    if (processes == nullptr) {
        close(proc);
        return 0;
    }
    Seen seen = Seen::kNotOpen;
    const struct dirent* entry;
    while (seen == Seen::kNotOpen && (entry = readdir(processes)) != nullptr) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9' ||
            !is_wine_server(proc, entry->d_name))
            continue;
        seen = has_open(proc, entry->d_name, target.st_dev, target.st_ino);
    }
    closedir(processes);
    return seen != Seen::kNotOpen;
}

} // namespace tandrel::platform::backend
