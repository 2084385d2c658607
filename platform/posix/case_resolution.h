// Letter case of names on POSIX. Windows file systems ignore case and ext4 does not, so a path
// that does not exist as given is looked up the way Windows would find it: each missing component
// is matched in its folder ignoring letter case (ASCII and beyond, case_folding.cpp); the exact
// name always wins; a name that matches no entry, or several, stays as given. "proj.d01" thereby
// names an existing "proj.D01".
//
// Lookups try the path as given first and resolve only when it is missing; whatever creates a
// name resolves first, so that it never makes "proj.lck" beside an existing "proj.LCK". The lock
// file's exclusive creation checks after creating as well (lock_file.cpp). On local file systems
// a folder's index answers without reading the folder (folder_index.h).
#ifndef TANDREL_PLATFORM_POSIX_CASE_RESOLUTION_H
#define TANDREL_PLATFORM_POSIX_CASE_RESOLUTION_H

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>

namespace tandrel::platform::posix {

// One character of the UTF-8 text of length bytes at *at, folded to ignore its case, and *at
// moved past it (case_folding.cpp). A byte that begins no well-formed character is read alone,
// as a value that no character folds to.
uint32_t folded_char(const char* text, size_t length, size_t* at);

// Whether the first length bytes of a and b are equal ignoring case, as Unicode's simple case
// folding ignores it.
bool same_ignoring_case(const char* a, const char* b, size_t length);

// The path to hand to the system for a path the library was given. Resolution changes only the
// case of letters, so the result is as long as the path; a path that does not fit is used as is.
class ResolvedPath {
public:
    // known_missing: the caller has just seen that the path does not exist as given.
    explicit ResolvedPath(const char* path, bool known_missing = false);
    const char* c_str() const { return path_; }
    // Whether some component was found under another case.
    bool changed() const { return changed_; }
    // Whether the last component, missing as given, matched several names under other cases.
    bool several() const { return several_; }

private:
    char buffer_[PATH_MAX];
    const char* path_;
    bool changed_ = false;
    bool several_ = false;
};

// Whether the folder of path holds an entry whose name equals path's last component under
// another letter case.
bool another_case_exists(const char* path);

// Runs attempt on the path as given and, when that failed because nothing of that name exists,
// once more under the letter case in which the file system holds the name, if it holds one.
// Whatever creates a name resolves it first instead (ResolvedPath).
template <class Attempt> bool on_found_name(const char* path, Attempt attempt) {
    if (attempt(path)) return true;
    if (errno != ENOENT) return false;
    const ResolvedPath found(path, true);
    if (found.changed()) return attempt(found.c_str());
    errno = ENOENT; // the lookup's own calls leave errno as the failure's, for its report
    return false;
}

} // namespace tandrel::platform::posix

#endif
