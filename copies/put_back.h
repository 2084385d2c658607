// Putting one file of a working copy back over its guarded file so that, at every instant of a
// crash, the guarded file holds either what it held or the whole copy: the copy is written beside
// the target under a partial name, flushed, and then put in the target's place in one step,
// which replaces a link at the target instead of writing through it. The target's mode and owner
// pass to the new file. Only where that cannot be done (no room beside it, or a program that
// holds it open on Windows) is the copy written over the target in place.
//
// A target that is missing, or no plain file (a link or a FIFO that somebody put in its place),
// has no mode to pass on: the new file takes that of another member of its set, never wider than
// the copy's own, which is the mode the member had when it was copied. The copy's mode would
// otherwise be what decides who may read a file that lies in a shared folder.
#ifndef TANDREL_COPIES_PUT_BACK_H
#define TANDREL_COPIES_PUT_BACK_H

#include "platform/platform.h"

namespace tandrel {

// True once target holds what copy holds, on the disk. A target of the copy's size,
// modification time and bytes was not edited, and is left alone. fallback_like, when not null,
// is a plain member of the target's set, whose mode and owner a target without its own takes.
bool put_back_file(const char* copy, const char* target, const platform::FileInfo* fallback_like);

} // namespace tandrel

#endif
