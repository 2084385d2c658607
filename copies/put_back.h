// Putting one file of a working copy back over its guarded file so that, at every instant of a
// crash, the guarded file holds either what it held or the whole copy: the copy is written beside
// the target under a partial name, flushed, and then put in the target's place in one step,
// which replaces a link at the target instead of writing through it. The target's mode and owner
// pass to the new file. Only where that cannot be done (no room beside it, or a program that
// holds it open on Windows) is the copy written over the target in place.
#ifndef TANDREL_COPIES_PUT_BACK_H
#define TANDREL_COPIES_PUT_BACK_H

namespace tandrel {

// True once target holds what copy holds, on the disk. A target of the copy's size,
// modification time and bytes was not edited, and is left alone.
bool put_back_file(const char* copy, const char* target);

} // namespace tandrel

#endif
