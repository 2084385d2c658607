// The names of a working copy: the guarded files it copies, the files it makes, and the path it
// records. Every name is formed, and checked against its 511 characters, before any file is
// touched; nothing is composed from the emptied parts of a path that cannot be split.
#ifndef TANDREL_COPIES_COPY_NAMES_H
#define TANDREL_COPIES_COPY_NAMES_H

#include <stdint.h>

#include "core/file_set.h"

namespace tandrel {

struct CopyNames {
    FileSet sources;                           // the guarded files, by their kind
    char targets[kMemberCount][kPathCapacity]; // the copy's files, one for each source
    char recorded[kPathCapacity];              // the path recorded before any long form
    char folder[kPathCapacity];                // where the copy's files lie
};

// A file of the copy is written under its own name and this suffix until it is complete, and is
// then given its own name. A file of such a name is never a working copy: it is what a copy that
// was interrupted left behind, and may be removed once nobody writes it any more.
constexpr const char* kPartialSuffix = ".tandrel-partial";

// name and the suffix, and for attempt n > 0 also "." and n before it; false when it does not fit.
bool partial_name(const char* name, int attempt, char* out);

// The folder that path lies in, as drive and folder part; false when it cannot be formed.
bool folder_of(const char* path, char* out);

// "Temp%d" with the number.
struct TempName {
    explicit TempName(uint32_t number);
    char text[16];
};

// Names the copy of guarded_path (of kind) into folder under base. explicit_path is the caller's
// path in explicit mode, or null in temporary mode, where the recorded path is folder, the
// separator, base and the guarded file's extension. False when a name cannot be formed.
bool name_copy(const char* guarded_path, int kind, const char* folder, const char* base,
               const char* explicit_path, CopyNames* names);

} // namespace tandrel

#endif
