// File descriptors as the platform table's handles, and the system calls on them that retry
// when a signal interrupts them.
#ifndef TANDREL_PLATFORM_POSIX_DESCRIPTOR_H
#define TANDREL_PLATFORM_POSIX_DESCRIPTOR_H

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/case_resolution.h"
#include "tandrel/win_types.h"

namespace tandrel::platform::posix {

// A handle is the descriptor plus one, so that descriptor 0 is not mistaken for "no handle".
inline HANDLE to_handle(int fd) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1);
}
inline int to_fd(HANDLE handle) {
    return static_cast<int>(reinterpret_cast<intptr_t>(handle) - 1);
}

inline int open_retrying(const char* path, int flags, mode_t mode) {
    int fd;
    do
        fd = open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// One open-file-description lock call on the mark's byte, exclusive, retried on a signal: the
// holder's F_OFD_SETLK, or a prober's F_OFD_GETLK, which fills in *mark. -1 with errno, as fcntl.
inline int mark_call(int fd, int command, struct flock* mark) {
    *mark = {};
    mark->l_type = F_WRLCK;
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

// Copies what is left of source to target's position; false, with errno set, when it failed
// (files.cpp).
bool copy_contents(int source, int target);

} // namespace tandrel::platform::posix

#endif
