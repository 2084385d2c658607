// Letter case of names on POSIX. Windows file systems ignore case and ext4 does not, so a path
// that does not exist as given is looked up the way Windows would find it: each missing component
// is matched in its folder ignoring ASCII case; the exact name always wins; a name that matches no
// entry, or several, stays as given. "proj.d01" thereby names an existing "proj.D01".
#ifndef TANDREL_PLATFORM_POSIX_CASE_RESOLUTION_H
#define TANDREL_PLATFORM_POSIX_CASE_RESOLUTION_H

#include <limits.h>

namespace tandrel::platform::posix {

// The path to hand to the system for a path the library was given. Resolution changes only the
// case of letters, so the result is as long as the path; a path that does not fit is used as is.
class ResolvedPath {
public:
    explicit ResolvedPath(const char* path);
    const char* c_str() const { return path_; }

private:
    char buffer_[PATH_MAX];
    const char* path_;
};

} // namespace tandrel::platform::posix

#endif
