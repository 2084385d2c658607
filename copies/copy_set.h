// Writing the files of a working copy so that none is ever lost or mistaken: each file is written
// under its partial name, created exclusively and flushed, then given its own name, which must be
// free, and the folder is flushed. Only then does the copy exist.
#ifndef TANDREL_COPIES_COPY_SET_H
#define TANDREL_COPIES_COPY_SET_H

#include "copies/copy_names.h"

namespace tandrel {

enum class Written {
    kDone,
    kTaken,  // a name of the copy is taken: another file, or one that is being written
    kFailed, // nothing of the copy is left
};

// Writes a file for each source that exists. Every name of the copy must be free, those of
// members missing from the guarded set included, so that the copy mirrors the set and never
// holds another's file. On any failure the files written so far are removed again.
Written write_copy_set(const CopyNames& names);

// Removes the copy's files of the sources that exist, as write_copy_set made them.
void remove_copy_set(const CopyNames& names);

} // namespace tandrel

#endif
