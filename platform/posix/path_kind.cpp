// What lies at a lock path on POSIX, for a report of it: told apart as lstat tells it, with the
// letter case of the name resolved as every other entry resolves it.
#include "platform/backend.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/posix/case_resolution.h"
#include "platform/posix/failure.h"

namespace tandrel::platform::backend {
namespace {

PathKind kind_of(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return PathKind::kFile;
    if (S_ISLNK(st.st_mode)) return PathKind::kLink;
    if (S_ISDIR(st.st_mode)) return PathKind::kFolder;
    return PathKind::kOther;
}

void spell(const char* path, char* spelt, uint32_t capacity) {
    if (spelt == nullptr || capacity == 0) return;
    const size_t length = strlen(path);
    if (length >= capacity) {
        spelt[0] = '\0';
        return;
    }
    memcpy(spelt, path, length + 1);
}

} // namespace

PathKind path_kind(const char* path, char* spelt, uint32_t capacity, int* system_error) {
    int ignored = 0;
    int& error = system_error != nullptr ? *system_error : ignored;
    error = 0;
    if (spelt != nullptr && capacity > 0) spelt[0] = '\0';
    if (path == nullptr || path[0] == '\0') return PathKind::kNone;
    spell(path, spelt, capacity);
    struct stat st;
    if (lstat(path, &st) == 0) return kind_of(st);
    // A folder on the way that is a file: nothing can be there, as lock_entry says.
    if (errno == ENOTDIR) return PathKind::kNone;
    if (errno != ENOENT) {
        error = errno;
        return errno == ENAMETOOLONG ? PathKind::kTooLong
                                     : posix::failed(PathKind::kUnreadable, path, error);
    }
    const posix::ResolvedPath found(path, true);
    if (found.changed() && lstat(found.c_str(), &st) == 0) {
        spell(found.c_str(), spelt, capacity);
        return kind_of(st);
    }
    return found.several() ? PathKind::kSeveral : PathKind::kNone;
}

} // namespace tandrel::platform::backend
