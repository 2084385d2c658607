// Where an explicit copy may go. Hosts reuse one fixed backup path, and Rollback leaves the copy
// behind, so a target may hold an earlier copy; it may hold anything else too. A file at a target
// name is given up only when it is, to all appearances, an earlier copy of the very source it
// would be copied from: a plain file of the source's size, modification time and bytes (a copy
// takes its source's time, and a put-back gives it back), that is none of the guarded files and
// that no lock file beside it records as a working copy. Anything else refuses the copy: another
// file, a member of another set, a link, a copy that is recorded, a partial copy that its writer
// may still be writing. A partial copy whose writer on this computer has ended is removed.
#ifndef TANDREL_COPIES_EXPLICIT_TARGET_H
#define TANDREL_COPIES_EXPLICIT_TARGET_H

#include "copies/copy_names.h"

namespace tandrel {

// Removes the earlier copies at the target names, so that they are free; false, with nothing
// removed, when some target name holds a file that may not be given up. lock_path: the lock file
// of the object that copies (may be null), whose extension its host's other sessions use too.
//
// Whether a target holds the same bytes as its source is told unread where the file system can
// tell (same_content.h). The lock files beside the target are found among the folder's entries
// by their names, read only when they may be lock files: of the lock extension, or sharing their
// stem with another entry, as a lock file does with its guarded file.
bool free_explicit_targets(const CopyNames& names, const char* lock_path);

} // namespace tandrel

#endif
