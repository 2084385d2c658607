// The user's journal of the working copies they made: one small file per copy in a folder inside
// the copy folder that only the user can write. A lock file is text that anyone who can write
// the shared folder writes; the journal is what tells the user's own backups from paths that
// someone planted. Each record is written whole under a partial name, flushed, and put in place
// in one step, so a crash or a power cut leaves it as it was or whole; a record that cannot be
// read back as written is no record.
#ifndef TANDREL_COPIES_JOURNAL_H
#define TANDREL_COPIES_JOURNAL_H

#include <stdint.h>

#include "copies/copy_names.h"
#include "identity/holder_name.h"

namespace tandrel::journal {

// A file of the copy by its identity, which no spelling of its path can fake.
struct Member {
    int number; // 1 to 5 for a multipart set's members, else 1
    uint64_t volume;
    uint64_t index;
    uint64_t size;
};

struct Record {
    char copy[kPathCapacity];      // the copy, from the root
    char given[kPathCapacity];     // the copy path as the lock file names it (as the host gave it)
    char file[kPathCapacity];      // the guarded file, from the root
    char lock_file[kPathCapacity]; // its lock file, from the root
    int kind;
    int64_t made; // seconds since 1970
    char computer[kComputerNameCapacity];
    int count; // the copy's files, those of members missing from the set left out
    Member members[kMemberCount];
};

// The journal's folder inside copy_folder (null: the copy folder in use), made for the user
// alone; false when it cannot be had or someone else could change what it holds.
bool folder(const char* copy_folder, char* out);

// Records the copy that names describes (its files that exist), made of file of kind whose lock
// file is lock_file, at copy (from the root), which the lock file names as given (a path relative
// to the current folder of its maker, maybe). False when it could not be recorded.
bool record(const char* copy_folder, const char* copy, const char* given, const char* file,
            const char* lock_file, int kind, const CopyNames& names);

// Takes the record of copy (from the root) out; a copy without one is fine. A null copy_folder
// stands for the copy folder in use.
void forget(const char* copy_folder, const char* copy);

// The record of copy (from the root); false when there is none that can be read. A null
// copy_folder stands for the copy folder in use.
bool find(const char* copy_folder, const char* copy, Record* out);

// Whether the files of the record's copy are still the very files it was made with; never for a
// copy of no files (a kind that stands for none).
bool intact(const Record& record);

// Whether the record is of the copy of that file: the same lock file, from the root, and kind.
bool made_for(const Record& record, const char* lock_file, int kind);

// Whether the journal records copy, as a lock file names it, with the very files it was made
// with, as the copy of the file of kind whose lock file is lock_file: what recovery trusts. A
// relative copy is found by the path as it was given, from whatever folder the recovery runs in;
// out gets the record, which says where the copy is.
bool find_mine(const char* copy, const char* lock_file, int kind, Record* out);
bool is_mine(const char* copy, const char* lock_file, int kind);

// Calls visit with every record that can be read, and the path of the file that holds it.
void each(const char* copy_folder, void (*visit)(const Record&, const char* path, void*),
          void* context);

} // namespace tandrel::journal

#endif
