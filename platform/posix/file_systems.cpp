// Which file system a path lies on, on Linux, and what it guarantees: its mount is found in
// /proc/self/mountinfo by the mount id that statx gives (exact, bind mounts included), else by its
// real location among the mounts of its device; file_systems.h judges it.
#include "platform/backend.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/posix/descriptor.h"
#include "platform/posix/failure.h"
#include "platform/posix/file_systems.h"

namespace tandrel::platform::posix {
namespace {

// The whole of /proc/self/mountinfo, terminated, in memory that the caller frees; null when it
// cannot be read. A container may list thousands of mounts, so it grows as it must.
char* read_mountinfo() {
    const int fd = open_retrying("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    size_t capacity = 16 * 1024, used = 0;
    char* text = static_cast<char*>(malloc(capacity));
    while (text != nullptr) {
        if (used + 1 == capacity) {
            char* larger =
                capacity < (64u << 20) ? static_cast<char*>(realloc(text, capacity * 2)) : nullptr;
            if (larger == nullptr) {
                free(text);
                text = nullptr;
                break;
            }
            text = larger;
            capacity *= 2;
        }
        const ssize_t n = read(fd, text + used, capacity - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            free(text);
            text = nullptr;
            break;
        }
        if (n == 0) {
            text[used] = '\0';
            break;
        }
        used += static_cast<size_t>(n);
    }
    close(fd);
    return text;
}

// statx's mount id of the open file; -1 when the kernel gives none (before Linux 5.8).
long long mount_id_of(int fd) {
    struct statx st;
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &st) != 0 ||
        (st.stx_mask & STATX_MNT_ID) == 0)
        return -1;
    return static_cast<long long>(st.stx_mnt_id);
}

// Judged by statfs's type alone, when the mount is not listed: a disk of this computer is known
// by it; anything else stays unknown.
void facts_from_type(unsigned long type, FileSystemFacts* out) {
    const char* name = type == kOverlayFs ? "overlay" : local_type_name(type);
    put_text(out->type, name != nullptr ? name : "unknown");
    judge_mount(out->type, "", out);
}

} // namespace

int facts_of(int fd, FileSystemFacts* out) {
    *out = FileSystemFacts{};
    struct stat st;
    struct statfs fs;
    if (fstat(fd, &st) != 0 || fstatfs(fd, &fs) != 0) return 0;
    // The real location, every link on the way resolved, for a kernel without mount ids.
    char real_path[PATH_MAX] = "";
    char link[64];
    const long long mount_id = mount_id_of(fd);
    if (mount_id < 0 && snprintf(link, sizeof link, "/proc/self/fd/%d", fd) > 0) {
        const ssize_t n = readlink(link, real_path, sizeof real_path - 1);
        real_path[n > 0 ? n : 0] = '\0';
    }
    char* table = read_mountinfo();
    const bool listed = table != nullptr &&
                        facts_from_mountinfo(table, mount_id, major(st.st_dev), minor(st.st_dev),
                                             real_path[0] == '/' ? real_path : nullptr, out);
    free(table);
    if (listed) return 1;
    facts_from_type(static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul, out);
    return -1;
}

bool mount_facts(long long mount_id, unsigned major, unsigned minor, FileSystemFacts* out) {
    *out = FileSystemFacts{};
    char* table = read_mountinfo();
    const bool listed =
        table != nullptr && facts_from_mountinfo(table, mount_id, major, minor, nullptr, out);
    free(table);
    return listed;
}

} // namespace tandrel::platform::posix

namespace tandrel::platform::backend {

// The folder, or the file, itself: O_PATH opens anything without reading it, and follows a link
// to its real location.
int file_system_facts(HANDLE file, const char* path, FileSystemFacts* out) {
    if (out == nullptr) return 0;
    if (file != nullptr) return posix::facts_of(posix::to_fd(file), out);
    *out = FileSystemFacts{};
    if (path == nullptr || path[0] == '\0') return posix::failed_as(Cause::kInvalidArgument, 0, path);
    int fd = -1;
    posix::on_found_name(path, [&](const char* name) {
        fd = posix::open_retrying(name, O_PATH | O_CLOEXEC, 0);
        return fd >= 0;
    });
    if (fd < 0) return posix::failed(0, path);
    const int found = posix::facts_of(fd, out);
    const int saved = errno;
    close(fd);
    errno = saved;
    return found;
}

// Local disks, NFSv4 (whose locks go to the server unless local_lock keeps them here) and the
// kernel's SMB client (unless nobrl keeps them here), as the file system's facts have it.
int locks_reach_all(HANDLE file, const char* path) {
    if (file == nullptr) return 0;
    // A disk of this computer, known by its type alone: no read of the mount table, since every
    // Lock asks (locking/heartbeat.h).
    struct statfs fs;
    if (fstatfs(posix::to_fd(file), &fs) == 0 &&
        posix::local_type_name(static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul) != nullptr)
        return 1;
    FileSystemFacts facts;
    return os().file_system_facts(file, path, &facts) != 0 && facts.marks_reach_all == Fact::kYes;
}

} // namespace tandrel::platform::backend
