// Letting the programs that a host starts keep its lock: they get the lock file's handle, and
// with it the mark, which on POSIX belongs to the open file and not to the process that took it.
// A session whose host ends while its programs still edit then reads as live, never as left
// behind, until the last of them has ended.
#include "core/acting_paths.h"
#include "core/failure_scope.h"
#include "core/object_access.h"
#include "platform/platform.h"

using tandrel::platform::os;

namespace tandrel {

// Turning it off needs no lock: a handle whose lock was taken away is no longer worth handing on.
int ObjectAccess::inherit_lock(CzuTandrel& file, int inherit) {
    FailureScope scope;
    const Acting at(file);
    if (file.m_hLockFile == nullptr) return scope.failed(platform::Cause::kNotHolder, at.lock);
    if (inherit && !file.IsLockedByMe()) return scope.failed(platform::Cause::kNotHolder, at.lock);
    return os().inherit_file(file.m_hLockFile, inherit) != 0 ? scope.succeeded(1)
                                                             : scope.failed(at.lock);
}

} // namespace tandrel

int TRInheritLock(CzuTandrel* pFile, int bInherit) {
    if (pFile == nullptr) {
        tandrel::platform::set_failure(tandrel::platform::Cause::kInvalidArgument, 0, nullptr);
        return 0;
    }
    return tandrel::ObjectAccess::inherit_lock(*pFile, bInherit);
}
