// Handing a descriptor to the programs that this process starts: the close-on-exec flag. The
// library opens every descriptor with it set, so that no program it did not mean to gets one.
#include "platform/backend.h"

#include <fcntl.h>

#include "platform/posix/descriptor.h"

namespace tandrel::platform::backend {

int inherit_file(HANDLE file, int inherit) {
    if (file == nullptr) return posix::failed_as(Cause::kInvalidArgument, 0, nullptr);
    const int fd = posix::to_fd(file);
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) return posix::failed(0, nullptr);
    const int wanted = inherit ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC;
    return wanted == flags || fcntl(fd, F_SETFD, wanted) == 0 ? 1 : posix::failed(0, nullptr);
}

} // namespace tandrel::platform::backend
