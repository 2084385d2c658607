// Splitting a path into drive, folder, base name and extension, and composing one from parts,
// with the capacities and rules of the run-time library's _splitpath and _makepath. Paths are
// scanned by characters of the ANSI code page: a lead byte and the byte after it are one
// character, never taken for a separator or a dot.
#ifndef TANDREL_CORE_PATH_PARTS_H
#define TANDREL_CORE_PATH_PARTS_H

#include <stddef.h>

namespace tandrel {

constexpr size_t kPathCapacity = 512; // every path of the library, terminator included

struct PathParts {
    char drive[3];              // a letter and a colon, or empty (always empty on POSIX)
    char folder[kPathCapacity]; // up to and including the last separator
    char name[256];             // the base name
    char ext[256];              // from the last dot of the name, dot included
};

// Splits path into parts. A folder part of a path that fits in kPathCapacity always fits; a base
// name or extension of 256 bytes or more makes the split fail:
// all four parts are then empty and the result is false. A null path splits as an empty one.
bool split_path(const char* path, PathParts* parts);

// Composes drive, folder, base name and extension (each may be null or empty) into out, which
// holds capacity bytes. A separator follows a folder that does not end in one; a dot precedes an
// extension that does not begin with one. A result that does not fit leaves out empty and gives
// false: nothing is written beyond capacity.
bool make_path(char* out, size_t capacity, const char* drive, const char* folder, const char* name,
               const char* ext);

// Composes parts' drive, folder and base name with ext.
bool make_path(char* out, size_t capacity, const PathParts& parts, const char* ext);

} // namespace tandrel

#endif
