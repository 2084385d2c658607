// Whether a lock file's holder is still there, on POSIX: a probe of the mark that takes nothing,
// and whether the file system carries byte-range locks to everyone who shares it; and whether a
// process of this computer, the writer of a partial copy, still runs.
#include "platform/backend.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/posix/descriptor.h"
#include "platform/posix/file_systems.h"

namespace tandrel::platform::backend {
namespace {

using posix::to_fd;

constexpr unsigned long kNfs = 0x6969;
constexpr unsigned long kCifs = 0xFF534D42;
constexpr unsigned long kSmb2 = 0xFE534D42;

// The options of the mount that holds fd's file, as /proc/self/mountinfo gives them behind
// " - " (type, source, the file system's own options), into options; false when not found.
bool mount_options(int fd, char* options, size_t capacity) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    char device[32];
    const int n = snprintf(device, sizeof device, "%u:%u", major(st.st_dev), minor(st.st_dev));
    if (n <= 0 || static_cast<size_t>(n) >= sizeof device) return false;
    FILE* table = fopen("/proc/self/mountinfo", "re");
    if (table == nullptr) return false;
    char* line = nullptr;
    size_t line_capacity = 0;
    bool found = false;
    while (getline(&line, &line_capacity, table) > 0) {
        // 36 35 98:0 /root /mnt rw,noatime master:1 - ext4 /dev/root rw,errors=continue
        const char* field = line;
        for (int i = 0; i < 2 && field != nullptr; ++i)
            field = strchr(field, ' ') != nullptr ? strchr(field, ' ') + 1 : nullptr;
        if (field == nullptr || strncmp(field, device, static_cast<size_t>(n)) != 0 ||
            field[n] != ' ')
            continue;
        const char* rest = strstr(field, " - ");
        if (rest == nullptr) continue;
        // The last line for the device wins: it is the mount on top.
        rest += 3;
        const size_t length = strcspn(rest, "\n");
        if (length >= capacity) continue;
        memcpy(options, rest, length);
        options[length] = '\0';
        for (char* c = options; *c != '\0'; ++c)
            if (*c == ' ') *c = ',';
        found = true;
    }
    free(line);
    fclose(table);
    return found;
}

} // namespace

Mark probe_mark(HANDLE file) {
    if (file == nullptr) return Mark::kUnknown;
    struct flock probe;
    if (posix::mark_call(to_fd(file), F_OFD_GETLK, &probe) != 0)
        return posix::failed(Mark::kUnknown, nullptr); // ENOLCK, or no byte-range locks at all
    return probe.l_type == F_UNLCK ? Mark::kFree : Mark::kHeld;
}

// There are no sharing modes: nothing refuses a deletion.
int delete_refused(const char*) {
    return 0;
}

// Local disks, NFSv4 (whose locks go to the server unless local_lock keeps them here) and the
// kernel's SMB client (unless nobrl keeps them here). FUSE clients keep locks on this computer,
// and anything not known is not trusted.
int locks_reach_all(HANDLE file, const char*) {
    if (file == nullptr) return 0;
    const int fd = to_fd(file);
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return 0;
    const unsigned long type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
    if (posix::is_local(type)) return 1;
    if (type != kNfs && type != kCifs && type != kSmb2) return 0;
    char options[4096];
    if (!mount_options(fd, options, sizeof options)) return 0;
    return type == kNfs ? posix::nfs_locks_reach_all(options) : posix::smb_locks_reach_all(options);
}

uint32_t process_id() {
    return static_cast<uint32_t>(getpid());
}

// A signal of 0 only asks: EPERM is the answer for another user's process, which runs all the
// same. No id of 0 or beyond pid_t is a process; kill would take it for a process group.
int process_alive(uint32_t id) {
    if (id == 0 || id > static_cast<uint32_t>(INT32_MAX)) return 0;
    return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

} // namespace tandrel::platform::backend
