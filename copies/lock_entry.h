// What the holder's lock file says of its working copy, checked after the entry was written or
// removed: the entry is what others learn of the backup, so it must be on the disk, as the copy
// is, before an operation reports success.
#ifndef TANDREL_COPIES_LOCK_ENTRY_H
#define TANDREL_COPIES_LOCK_ENTRY_H

#include "platform/win_names.h"
#include "tandrel/tandrel.h"

namespace tandrel {

// Whether the lock file, read anew, ends with the entry of the object's recorded copy; lock_file,
// the holder's handle, is flushed first.
bool lock_file_names_copy(const CzuTandrel& file, HANDLE lock_file);

// Whether the lock file, read anew, has no copy entry left; lock_file, when there is one, is
// flushed first.
bool lock_file_names_no_copy(const CzuTandrel& file, HANDLE lock_file);

} // namespace tandrel

#endif
