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

// What lies at the name of a file to be copied, looked at without following a link.
enum class Source {
    kMissing, // nothing: a member missing from the set
    kFile,    // a plain file
    kOther,   // anything else (a link, dangling or not, a FIFO, a folder, a device), never copied
};
Source source_at(const char* path);

// Writes a file for each source that exists. Every name of the copy must be free, those of
// members missing from the guarded set included, so that the copy mirrors the set and never
// holds another's file. A source that is no plain file fails the copy: anyone who can write a
// shared folder can put a link or a FIFO at a member's name, and neither the file it leads to
// nor a wait for a writer may become part of a backup. On any failure the files written so far
// are removed again.
Written write_copy_set(const CopyNames& names);

// Removes the copy's files of the sources that exist, as write_copy_set made them.
void remove_copy_set(const CopyNames& names);

} // namespace tandrel

#endif
