// Whether a lock file's holder is still there, on POSIX: a probe of the mark that takes nothing
// (whether the file system carries it to everyone who shares it is file_systems.cpp's); and whether
// a process of this computer, the writer of a partial copy, still runs.
#include "platform/backend.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <unistd.h>

#include "platform/posix/descriptor.h"

namespace tandrel::platform::backend {

using posix::to_fd;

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
