// POSIX names have one spelling each: a trailing dot is part of the name, there are no short
// names, and no name is a device or a stream. Letter case is the lookup's affair
// (case_resolution.h), not the spelling's; found_spelling gives the case that the folders hold.
#include <string.h>

#include "platform/backend.h"
#include "platform/posix/case_resolution.h"
#include "platform/posix/failure.h"

namespace tandrel::platform::backend {

uint32_t lock_spelling(const char* path, char* out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return posix::failed_as(Cause::kInvalidArgument, 0u, path);
    out[0] = '\0';
    if (path == nullptr || path[0] == '\0')
        return posix::failed_as(Cause::kInvalidArgument, 0u, path);
    const size_t length = strlen(path);
    if (length >= capacity) return posix::failed_as(Cause::kNameTooLong, 0u, path);
    memcpy(out, path, length + 1);
    return static_cast<uint32_t>(length);
}

// A path that exists as given costs one lstat; one in another letter case costs the lookup of its
// missing components, once, when an object is given it, and no Lock or question of the object's
// later asks again (on a shared folder that lookup reads the whole folder).
uint32_t found_spelling(const char* path, char* out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return posix::failed_as(Cause::kInvalidArgument, 0u, path);
    out[0] = '\0';
    if (path == nullptr) return posix::failed_as(Cause::kInvalidArgument, 0u, path);
    const posix::ResolvedPath found(path);
    const size_t length = strlen(found.c_str());
    if (length >= capacity) return posix::failed_as(Cause::kNameTooLong, 0u, path);
    memcpy(out, found.c_str(), length + 1);
    return static_cast<uint32_t>(length);
}

} // namespace tandrel::platform::backend
