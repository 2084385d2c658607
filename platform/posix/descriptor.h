// File descriptors as the platform table's handles, and the system calls on them that retry
// when a signal interrupts them.
#ifndef TANDREL_PLATFORM_POSIX_DESCRIPTOR_H
#define TANDREL_PLATFORM_POSIX_DESCRIPTOR_H

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/case_resolution.h"
#include "platform/posix/failure.h"
#include "platform/win_names.h"

namespace tandrel::platform::posix {

// A handle is the descriptor plus one, so that descriptor 0 is not mistaken for "no handle", and
// above it the id of the process that opened the file: a child of fork inherits the descriptor,
// but not what its parent holds through it.
static_assert(sizeof(HANDLE) >= 8, "a handle carries a descriptor and a process id");

inline HANDLE to_handle(int fd, uint32_t owner) {
    return reinterpret_cast<HANDLE>((static_cast<uintptr_t>(owner) << 32) |
                                    static_cast<uint32_t>(fd + 1));
}
inline HANDLE to_handle(int fd) {
    return to_handle(fd, static_cast<uint32_t>(getpid()));
}
inline int to_fd(HANDLE handle) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(handle) & 0xffffffffu) - 1;
}
inline uint32_t owner_of(HANDLE handle) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle) >> 32);
}

inline int open_retrying(const char* path, int flags, mode_t mode) {
    int fd;
    do
        fd = open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// One open-file-description lock call on the mark's byte, retried on a signal: the holder's
// F_OFD_SETLK, or a prober's F_OFD_GETLK, which fills in *mark. Exclusive unless a shared lock
// is asked for (a descriptor open for reading can take no other). -1 with errno, as fcntl.
inline int mark_call(int fd, int command, struct flock* mark, short type = F_WRLCK) {
    *mark = {};
    mark->l_type = type;
    mark->l_whence = SEEK_SET;
    mark->l_start = static_cast<off_t>(platform::kMarkOffset);
    mark->l_len = 1;
    int result;
    do
        result = fcntl(fd, command, mark);
    while (result < 0 && errno == EINTR);
    return result;
}

// Opens path as given or, when nothing of that name exists, as the file system holds its case.
inline int open_found(const char* path, int flags) {
    int fd = -1;
    on_found_name(path, [&](const char* p) { return (fd = open_retrying(p, flags, 0)) >= 0; });
    return fd;
}

// fstat, with the file's attributes asked of the file system itself first: a FUSE client that
// caches them (bindfs and sshfs do for a second or more by default) would otherwise end every
// read at the size that it saw last, and a file that grew meanwhile would be read short. Asking
// brings the kernel's size up to date for the reads that follow; elsewhere it costs what a stat
// costs (one round trip on NFS).
inline int fresh_fstat(int fd, struct stat* st) {
    struct statx fresh;
    statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE | STATX_MTIME, &fresh);
    return fstat(fd, st);
}

// Opens an existing plain file to read as the source of a copy, as a lock file is opened: never
// through a link, and never waiting for a writer, as opening a FIFO would (O_NONBLOCK, dropped
// again once fstat has shown a plain file, whose reads it does not concern). -1 for anything else,
// its failure recorded for the source's path; *st describes the file.
inline int open_source(const char* path, struct stat* st) {
    const int fd = open_found(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return failed(-1, path);
    const bool regular = fresh_fstat(fd, st) == 0 && S_ISREG(st->st_mode);
    const int flags = regular ? fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        return regular ? failed(-1, path, error) : failed_as(Cause::kNotRegularFile, -1, path);
    }
    return fd;
}

inline bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The identity (st_dev, st_ino) of a lock file that this process made and holds as fd on behalf of
// owner, on record from its making, so that its holder's checks need no fstat (lock_file.cpp);
// forget_held comes before the descriptor is closed.
void remember_held(int fd, uint32_t owner, const struct stat& identity);
bool recall_held(int fd, uint32_t owner, struct stat* identity);
void forget_held(int fd);

// Copies what is left of source to target's position; false, with errno set, when it failed
// (files.cpp).
bool copy_contents(int source, int target);

} // namespace tandrel::platform::posix

#endif
