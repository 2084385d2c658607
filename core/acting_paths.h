// The paths that a guarded-file object acts on. The object keeps its paths as the host gave them,
// since hosts read them back as text; a relative one is resolved against the current folder once,
// when the object is given it, and every file operation uses that resolved form, so that a host
// that changes its current folder later (as a file dialog does) still acts on the files it named
// and on no other file of the same name. The resolved forms live outside the object, whose layout
// hosts allocate, in a process-wide table keyed by the object.
#ifndef TANDREL_CORE_ACTING_PATHS_H
#define TANDREL_CORE_ACTING_PATHS_H

#include "core/object_access.h"
#include "core/path_parts.h"

namespace tandrel {

// Whether path starts from the root: "/..." on POSIX; a drive with a separator or two separators
// (UNC, \\?\) on Windows. "D:file" and "\file" depend on a current folder and are relative.
bool from_root(const char* path);

// The path from the root that path names now: path itself when it starts there, else resolved
// against the current folder. False, out empty, when that cannot be had or does not fit.
bool resolve_path(const char* path, char (&out)[kPathCapacity]);

struct ActingPaths {
    char file[kPathCapacity];
    char lock[kPathCapacity];
    char copy[kPathCapacity];
};

// What the table keeps for one object, by the object's address. Each path is kept with the text
// it was resolved from: an object whose field no longer holds that text (or one whose entry could
// not be kept) acts on the field itself when it starts from the root, and on nothing otherwise,
// never on whatever a relative text names from the current folder of the moment.

// The object was given a guarded path and its lock path (constructor, Reset): both are resolved
// now and replace whatever the object had, its copy too. found, when given, is the guarded path
// as its folder spells it in letter case, which the object then acts on in place of file. False
// when one could not be kept.
bool keep_guarded(const void* object, const char* file, const char* lock,
                  const char* found = nullptr);
// The object's working copy, given (what its field holds) and resolved: null resolves it now.
// False when a relative one could not be kept.
bool keep_copy(const void* object, const char* given, const char* resolved);
// A copy of an object (copy constructor, assignment) acts on what the original acts on.
void keep_as(const void* object, const void* original);
// The object ends.
void forget_paths(const void* object);

// The paths that the object acts on, for its fields file, lock and copy.
void acting_paths(const void* object, const char* file, const char* lock, const char* copy,
                  ActingPaths* out);

// The paths that an object acts on, for the length of one operation.
struct Acting : ActingPaths {
    explicit Acting(const CzuTandrel& file) { ObjectAccess::acting_paths(file, this); }
};

} // namespace tandrel

#endif
