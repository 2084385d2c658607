// A per-process index of the names in the folders where names are looked up ignoring letter
// case, so that telling whether a folder holds a name under another case costs the same in a
// folder of 50,000 files as in an empty one.
//
// An index is built by one scan of its folder and then kept current by inotify, which reports
// every change that this computer's kernel makes to the folder, whoever makes it, by whatever
// path, before the call that made it returns. Reading those reports before each answer makes the
// answer as fresh as a scan made at that moment. A folder whose changes can come from elsewhere
// (NFS, SMB, FUSE, the layers beneath an overlay) is never indexed: there the folder is asked.
#ifndef TANDREL_PLATFORM_POSIX_FOLDER_INDEX_H
#define TANDREL_PLATFORM_POSIX_FOLDER_INDEX_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace tandrel::platform::posix {

enum class Spelling {
    kAsk,     // the folder must be asked: nothing is known of it, or several names may match
    kNoOther, // no entry matches name ignoring case, apart from one of exactly that name
    kKnown,   // exactly one entry matches, spelt otherwise, and its spelling was remembered
};

// What folder holds under name (length bytes) ignoring case. For kKnown the entry's name is
// copied into spelt, which has room for length bytes. caller: the id of the calling process, when
// the caller has just asked for it (one operation that asks several times asks for it once); 0,
// and it is asked here.
Spelling other_spelling(const char* folder, const char* name, size_t length, char* spelt,
                        pid_t caller = 0);

// Remembers that spelt (length bytes), found by asking folder, is the only name of its spelling
// there: other_spelling then answers kKnown for as long as that stays true.
void remember_spelling(const char* folder, const char* spelt, size_t length);

// The same two for a folder that the caller holds open: identity is its fstat, so that asking
// walks no path (folder, its path, is opened only to build an index, and checked to be that very
// folder then).
Spelling other_spelling_in(const char* folder, const struct stat& identity, const char* name,
                           size_t length, char* spelt, pid_t caller = 0);
void remember_spelling_in(const char* folder, const struct stat& identity, const char* spelt,
                          size_t length);

} // namespace tandrel::platform::posix

#endif
