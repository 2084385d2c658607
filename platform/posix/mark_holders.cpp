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
constexpr unsigned long kCifs = 0xFF534D42;
constexpr unsigned long kSmb2 = 0xFE534D42;

struct Listed {
    bool readable = false;
    bool ours = false;   // an exclusive lock on the mark's byte of this very file
    bool others = false; // one on the mark's byte of another device or inode
};

// The exclusive locks on the mark's byte that /proc/locks holds (a waiter, "->", holds nothing).
Listed listed(const struct stat& st) {
    Listed seen;
    FILE* list = fopen("/proc/locks", "re");
    if (list == nullptr) return seen;
    seen.readable = true;
    char line[256];
    while (!seen.ours && fgets(line, sizeof line, list) != nullptr) {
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
        const unsigned long long from = strtoull(start, nullptr, 10);
        const bool to_end = strcmp(end, "EOF") == 0;
        if (from > kMarkOffset || (!to_end && strtoull(end, nullptr, 10) < kMarkOffset)) continue;
        if (major_id == major(st.st_dev) && minor_id == minor(st.st_dev) && inode == st.st_ino)
            seen.ours = true;
        else
            seen.others = true;
    }
    fclose(list);
    return seen;
}

// A process of another PID namespace than the first one may hold POSIX locks that this list
// leaves out: only from the first namespace does a missing lock mean that none is ours.
bool sees_every_process() {
    char target[64] = "";
    const ssize_t length = readlink("/proc/self/ns/pid", target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    return strcmp(target, "pid:[4026531836]") == 0;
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
            serving = strcmp(name, "nfsd") == 0 || strncmp(name, "smbd", 4) == 0 ||
                      strncmp(name, "ksmbd", 5) == 0 || strcmp(name, "ganesha.nfsd") == 0;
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
    const Listed seen = listed(st);
    if (!seen.readable) return -1;
    if (seen.ours) return serves_files() ? -1 : 1;
    // An NFS or SMB client lists every lock that it took: a mark held there, but not listed here,
    // is another computer's, unless this computer holds a mark through another mount of the same
    // folder (another device, and an inode number that need not match: an NFS and an SMB mount of
    // one server). Elsewhere a lock that is not listed tells nothing: a free mark names no
    // computer, and a holder may be hidden (a local disk's, another PID namespace's).
    struct statfs fs;
    if (seen.others || fstatfs(fd, &fs) != 0) return -1;
    const unsigned long type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
    if ((type != kNfs && type != kCifs && type != kSmb2) || !sees_every_process()) return -1;
    struct flock mark;
    if (posix::mark_call(fd, F_OFD_GETLK, &mark) != 0 || mark.l_type == F_UNLCK) return -1;
    const Listed again = listed(st);
    return again.readable && !again.ours && !again.others ? 0 : -1;
}

} // namespace tandrel::platform::backend
