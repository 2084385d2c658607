// A lock that an object holds through a handle of another process: what a child of fork inherits
// from its parent. The lock is the parent's; in the child the object holds nothing, and changes
// nothing of the lock file or of the working copy, whatever the child calls or however it ends.
#ifndef TANDREL_LOCKING_INHERITED_H
#define TANDREL_LOCKING_INHERITED_H

#include "platform/platform.h"

namespace tandrel {

inline bool inherited_lock(int locked, HANDLE lock_file) {
    return locked && lock_file != nullptr && !platform::os().own_handle(lock_file);
}

} // namespace tandrel

#endif
