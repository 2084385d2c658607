// The heartbeat of a lock whose mark does not reach every computer (sshfs, smbnetfs and the
// other FUSE clients keep byte-range locks on the client): the holder renews its lock file's
// modification time every interval through the handle it holds, so that a reader elsewhere can
// tell a live holder from one left behind by the file's age, as the file server's clock has it.
//
// One thread of the library renews every such lock of the process. It starts with the first
// lock that needs it and ends with the last, so that a process with no such lock runs none; a
// child of fork renews nothing of its parent's. A renewal that fails, or finds that the name no
// longer holds the holder's own file, marks the lock lost, and the holder no longer holds it.
#ifndef TANDREL_LOCKING_HEARTBEAT_H
#define TANDREL_LOCKING_HEARTBEAT_H

#include "platform/platform.h"

namespace tandrel::heartbeat {

// After a Lock or a take-over: renews the lock file open on holder at path when its file system's
// marks do not reach every computer. Nothing is renewed when the heartbeat cannot be had (no
// memory, no thread): the mark stays what it was before, and the lock is not refused for it.
void watch(HANDLE holder, const char* path);
// Before the holder's handle is closed: that lock is renewed no more.
void forget(HANDLE holder);
// Whether a renewal found the lock on holder lost.
bool lost(HANDLE holder);
// Whether the renewing thread runs (for tests).
bool running();

} // namespace tandrel::heartbeat

#endif
