// POSIX names have one spelling each: a trailing dot is part of the name, there are no short
// names, and no name is a device or a stream. Letter case is the lookup's affair
// (case_resolution.h), not the spelling's.
#include <string.h>

#include "platform/backend.h"

namespace tandrel::platform::backend {

uint32_t lock_spelling(const char* path, char* out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return 0;
    out[0] = '\0';
    if (path == nullptr || path[0] == '\0') return 0;
    const size_t length = strlen(path);
    if (length >= capacity) return 0;
    memcpy(out, path, length + 1);
    return static_cast<uint32_t>(length);
}

} // namespace tandrel::platform::backend
