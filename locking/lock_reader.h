// What the reader of a lock file (TRReadLockFile) asks of one open lock file, shared with the
// exported questions that each open the file themselves.
#ifndef TANDREL_LOCKING_LOCK_READER_H
#define TANDREL_LOCKING_LOCK_READER_H

#include <stdint.h>

#include "platform/win_names.h"
#include "tandrel/tandrel.h"

namespace tandrel {

// When the lock file open as file was made, its first bytes given as text (null when they could
// not be read), as TRGetLockFileMade tells it: 1 birth time, 2 change time, 0 not known (and
// *seconds unchanged).
int lock_made_of(HANDLE file, const char* text, int64_t* seconds);

// The state of the lock file open as file at path, as TRGetLockState tells it; *gone when the
// file is no longer at path meanwhile, so that the caller opens the path afresh.
enumLockState lock_state_of(HANDLE file, const char* path, bool* gone);

} // namespace tandrel

#endif
