// Writing the files of a working copy so that none is ever lost or mistaken: each file is written
// under its partial name, created exclusively and flushed, then given its own name, which must be
// free, and the folder is flushed. Only then does the copy exist.
//
// A temporary copy takes its number under the copy mutex, but copies its bytes without it: the
// names are checked and held under the mutex (plan_copy_set, reserve_copy_set), the files are
// written once it is let go (fill_copy_set). write_copy_set does all of it at once, for a copy
// whose names the caller chose.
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

// The names of a copy that were found free, and the partial file that holds them for this
// process while its files are written; reservation is empty while there is none.
struct CopyPlan {
    char reservation[kPartialCapacity] = "";
};

// Whether the copy can be written under its names: every one free and none being written
// (kTaken otherwise), and no source that is no plain file (kFailed). Touches nothing.
Written plan_copy_set(const CopyNames& names, CopyPlan* plan);

// Holds the names of a planned copy for as long as its files are written: an empty partial file
// of its first name, created exclusively and not flushed. It names this process as its writer, so
// that copy_being_written shows the copy as being written to every other process, and
// highest_temp_number counts its number; left behind by a crash, it is a partial file like any
// other, which a prune removes. False when it cannot be made.
bool reserve_copy_set(const CopyNames& names, CopyPlan* plan);

// Removes the plan's reservation, when there is one.
void drop_reservation(CopyPlan* plan);

// Writes the files of a planned copy, as write_copy_set does, and drops the plan's reservation
// once the files have their own names, or on failure.
Written fill_copy_set(const CopyNames& names, CopyPlan* plan);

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
