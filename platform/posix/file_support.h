// What the POSIX file entries share: handles that are descriptors, opens and copies that retry
// when interrupted, and lookups that find a name under the letter case the file system holds.
#ifndef TANDREL_PLATFORM_POSIX_FILE_SUPPORT_H
#define TANDREL_PLATFORM_POSIX_FILE_SUPPORT_H

#include <errno.h>
#include <sys/types.h>

#include "platform/posix/case_resolution.h"
#include "tandrel/win_types.h"

namespace tandrel::platform::posix {

// A file handle is the descriptor plus one, so that descriptor 0 is not mistaken for none.
HANDLE to_handle(int fd);
int to_fd(HANDLE handle);

int open_retrying(const char* path, int flags, mode_t mode);

// Writes all of data; false, with errno set, when it could not.
bool write_all(int fd, const char* data, size_t size);

// Copies what is left of source to target's position; false, with errno set, when it failed.
bool copy_contents(int source, int target);

// Runs attempt on the path as given and, when that failed because nothing of that name exists,
// once more under the letter case in which the file system holds the name, if it holds one.
// Whatever creates a name resolves it first instead (ResolvedPath).
template <class Attempt> bool on_found_name(const char* path, Attempt attempt) {
    if (attempt(path)) return true;
    if (errno != ENOENT) return false;
    const ResolvedPath found(path, true);
    return found.changed() && attempt(found.c_str());
}

} // namespace tandrel::platform::posix

#endif
