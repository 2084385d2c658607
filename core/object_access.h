// The library's own way to a guarded-file object's fields, for the free functions that stand
// beside the class: the class keeps its fields exactly as hosts allocate them, and befriends this
// one struct. Each function that needs a field is a static member defined where it is used.
#ifndef TANDREL_CORE_OBJECT_ACCESS_H
#define TANDREL_CORE_OBJECT_ACCESS_H

#include "tandrel/tandrel.h"

namespace tandrel {

struct ActingPaths;

struct ObjectAccess {
    // Puts the copy at copy back over file's guarded files (copies/end_copy.cpp).
    static int rollback_from(CzuTandrel& file, const char* copy);
    // Hands the lock file's handle to the programs that file's host starts, or stops that
    // (locking/inherit_lock.cpp).
    static int inherit_lock(CzuTandrel& file, int inherit);
    // The paths that file acts on: its own as resolved when it was given them
    // (core/acting_paths.cpp).
    static void acting_paths(const CzuTandrel& file, ActingPaths* out);
};

} // namespace tandrel

#endif
