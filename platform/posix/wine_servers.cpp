// Whether a Windows program under Wine on this computer may hold a lock file without its mark.
// Holders before the mark kept their lock file open and refused delete sharing; Linux sees no
// sharing modes, only the descriptor that the wine server keeps for every open file of its
// prefix. So a free mark is no proof while a wine server has that very file open, nor while one
// runs whose descriptors this process may not look at and that could have the file open.
#include "platform/backend.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <new>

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

// Reads a small file of /proc/<pid>, terminated; false when it cannot be read.
bool read_proc(int proc, const char* pid, const char* name, char* text, size_t capacity) {
    char path[64];
    const size_t length = strlen(pid), name_length = strlen(name);
    if (length + 1 + name_length + 1 > sizeof path) return false;
    memcpy(path, pid, length);
    path[length] = '/';
    memcpy(path + length + 1, name, name_length + 1);
    const int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t total = 0;
    ssize_t got;
    while (total + 1 < capacity && ((got = read(fd, text + total, capacity - 1 - total)) > 0 ||
                                    (got < 0 && errno == EINTR)))
        total += got > 0 ? static_cast<size_t>(got) : 0;
    close(fd);
    text[total] = '\0';
    return true;
}

// The line of /proc/<pid>/status that begins with key ("Uid:"), or null.
const char* status_line(const char* status, const char* key) {
    const size_t length = strlen(key);
    for (const char* line = status; *line != '\0';) {
        if (strncmp(line, key, length) == 0) return line + length;
        const char* end = strchr(line, '\n');
        if (end == nullptr) break;
        line = end + 1;
    }
    return nullptr;
}

// Whether a process whose descriptors may not be looked at could have opened the file at all, by
// what everyone may read of it: its file-system user and groups and its capabilities against the
// file's owner, group and mode. A file with an access list of its own counts as open to it.
bool may_have_opened(int proc, const char* pid, int file, const struct stat& st) {
    char status[4096];
    if (!read_proc(proc, pid, "status", status, sizeof status)) return true;
    const char* uids = status_line(status, "Uid:");
    const char* gids = status_line(status, "Gid:");
    const char* groups = status_line(status, "Groups:");
    const char* caps = status_line(status, "CapEff:");
    if (uids == nullptr || gids == nullptr || groups == nullptr || caps == nullptr) return true;
    // CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH open any file.
    if ((strtoull(caps, nullptr, 16) & 0x6) != 0) return true;
    if (fgetxattr(file, "system.posix_acl_access", nullptr, 0) > 0) return true;
    // Uid: real, effective, saved, file system; the last one opens files.
    unsigned long uid = 0, gid = 0;
    char* at = const_cast<char*>(uids);
    for (int i = 0; i < 4; ++i)
        uid = strtoul(at, &at, 10);
    at = const_cast<char*>(gids);
    for (int i = 0; i < 4; ++i)
        gid = strtoul(at, &at, 10);
    if (uid == st.st_uid) return (st.st_mode & (S_IRUSR | S_IWUSR)) != 0;
    bool in_group = gid == st.st_gid;
    for (at = const_cast<char*>(groups); !in_group && *at != '\n' && *at != '\0';) {
        char* end;
        const unsigned long group = strtoul(at, &end, 10);
        if (end == at) break;
        in_group = group == st.st_gid;
        at = end;
    }
    if (in_group) return (st.st_mode & (S_IRGRP | S_IWGRP)) != 0;
    return (st.st_mode & (S_IROTH | S_IWOTH)) != 0;
}

// Whether the process's mount table holds the file's file system ("36 35 98:0 /root /mnt ...").
bool reaches(int proc, const char* pid, dev_t device) {
    constexpr size_t kTable = 256 * 1024;
    char* table = new (std::nothrow) char[kTable];
    if (table == nullptr || !read_proc(proc, pid, "mountinfo", table, kTable) ||
        strlen(table) + 1 >= kTable) {
        delete[] table;
        return true;
    }
    char wanted[32];
    snprintf(wanted, sizeof wanted, " %u:%u ", major(device), minor(device));
    bool found = false;
    for (const char* line = table; !found && *line != '\0';) {
        const char* first = strchr(line, ' ');
        const char* second = first != nullptr ? strchr(first + 1, ' ') : nullptr;
        found = second != nullptr && strncmp(second, wanted, strlen(wanted)) == 0;
        const char* end = strchr(line, '\n');
        if (end == nullptr) break;
        line = end + 1;
    }
    delete[] table;
    return found;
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
        // A server whose descriptors may not be looked at counts only where it could have the
        // file open: where its mounts reach the file's file system and the file lets it open it.
        if (seen == Seen::kCannotTell &&
            (!may_have_opened(proc, entry->d_name, posix::to_fd(file), target) ||
             !reaches(proc, entry->d_name, target.st_dev)))
            seen = Seen::kNotOpen;
    }
    closedir(processes);
    return seen != Seen::kNotOpen;
}

} // namespace tandrel::platform::backend
