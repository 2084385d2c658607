// Whether a lock file's mark is held through this computer, on POSIX: the kernel lists in
// /proc/locks every byte-range lock taken through it, a process's own on its disks and, on a
// network file system, those that this client took, each by device and inode.
#include "platform/backend.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/posix/descriptor.h"

namespace tandrel::platform::backend {
namespace {

constexpr unsigned long kNfs = 0x6969;

// Whether /proc/locks holds an exclusive lock on the mark's byte of the file (a waiter, "->", holds
// nothing). -1 when the list cannot be read.
int listed(const struct stat& st) {
    FILE* list = fopen("/proc/locks", "re");
    if (list == nullptr) return -1;
    int found = 0;
    char line[256];
    while (found == 0 && fgets(line, sizeof line, list) != nullptr) {
        char type[16], mode[16], access[16], start[32], end[32];
        long long pid;
        unsigned int major_id, minor_id;
        unsigned long long inode;
        if (strstr(line, "->") != nullptr ||
            sscanf(line, "%*d: %15s %15s %15s %lld %x:%x:%llu %31s %31s", type, mode, access, &pid,
                   &major_id, &minor_id, &inode, start, end) != 9)
            continue;
        if (strcmp(access, "WRITE") != 0 ||
            (strcmp(type, "POSIX") != 0 && strcmp(type, "OFDLCK") != 0))
            continue;
        if (major_id != major(st.st_dev) || minor_id != minor(st.st_dev) || inode != st.st_ino)
            continue;
        const unsigned long long from = strtoull(start, nullptr, 10);
        const bool to_end = strcmp(end, "EOF") == 0;
        if (from <= kMarkOffset && (to_end || strtoull(end, nullptr, 10) >= kMarkOffset)) found = 1;
    }
    fclose(list);
    return found;
}

// A file server of this computer (the kernel's NFS server, Samba, ksmbd) takes its clients' locks
// as this kernel's own: while one runs, a listed lock may be another computer's.
bool serves_files() {
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return true;
    bool serving = false;
    while (!serving) {
        const struct dirent* entry = readdir(processes);
        if (entry == nullptr) break;
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        char path[sizeof "/proc//comm" + sizeof entry->d_name];
        snprintf(path, sizeof path, "/proc/%s/comm", entry->d_name);
        FILE* comm = fopen(path, "re");
        if (comm == nullptr) continue;
        char name[32] = "";
        if (fgets(name, sizeof name, comm) != nullptr) {
            name[strcspn(name, "\n")] = '\0';
            serving = strcmp(name, "nfsd") == 0 || strcmp(name, "smbd") == 0 ||
                      strncmp(name, "ksmbd", 5) == 0;
        }
        fclose(comm);
    }
    closedir(processes);
    return serving;
}

} // namespace

int mark_held_here(HANDLE file) {
    if (file == nullptr) return -1;
    const int fd = posix::to_fd(file);
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    const int seen = listed(st);
    if (seen < 0) return -1;
    if (seen == 1) return serves_files() ? -1 : 1;
    // An NFS client lists every lock that the server granted it: a mark held there, but not
    // listed here, is another computer's. Elsewhere a lock that is not listed tells nothing: a
    // free mark names no computer, and a holder may be hidden (another PID namespace's).
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0 || (static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul) != kNfs)
        return -1;
    struct flock mark;
    if (posix::mark_call(fd, F_OFD_GETLK, &mark) != 0 || mark.l_type == F_UNLCK) return -1;
    return listed(st) == 0 ? 0 : -1;
}

} // namespace tandrel::platform::backend
