// What the holder's lock file says of its working copy; see lock_entry.h.
#include "copies/lock_entry.h"

#include <string.h>

#include "core/acting_paths.h"
#include "locking/lock_text.h"
#include "platform/platform.h"

using tandrel::platform::os;

namespace tandrel {
namespace {

constexpr uint32_t kReadLimit = 1000; // what a reader takes of a lock file

// The lock file's text, read anew: the holder's through the handle it wrote with, anyone else's
// by path; false when it cannot be read or is empty. A FUSE folder that caches attributes (bindfs
// and sshfs do by default) gives a fresh open of the path the size that it had before the entry
// was written, and with it a text that seems to lack the entry; the handle that wrote it reads
// what it wrote.
bool lock_text(const CzuTandrel& file, HANDLE lock_file, char (&text)[kReadLimit + 1]) {
    if (lock_file != nullptr) {
        memset(text, 0, sizeof text);
        uint32_t got = 0;
        return os().read_at(lock_file, 0, text, kReadLimit, &got) != 0 && text[0] != '\0';
    }
    const Acting at(file);
    return at.lock[0] != '\0' && read_lock_text(at.lock, text, kReadLimit) && text[0] != '\0';
}

} // namespace

bool lock_file_names_copy(const CzuTandrel& file, HANDLE lock_file) {
    char text[kReadLimit + 1], copy[512];
    if (lock_file == nullptr || !os().flush_file(lock_file) || !lock_text(file, lock_file, text))
        return false;
    file.GetCopyFilePath(copy);
    // The entry that the holder appended last is the one that ends the text.
    const char* cursor = text;
    CopyEntry entry, last = {nullptr, 0, false};
    while (next_copy_entry(&cursor, &entry))
        last = entry;
    const size_t wanted = strlen(copy);
    return wanted > 0 && last.path != nullptr && last.ends_text && last.length == wanted &&
           memcmp(last.path, copy, wanted) == 0;
}

bool lock_file_names_no_copy(const CzuTandrel& file, HANDLE lock_file) {
    char text[kReadLimit + 1];
    if ((lock_file != nullptr && !os().flush_file(lock_file)) || !lock_text(file, lock_file, text))
        return false;
    return !has_copy_entry(text);
}

} // namespace tandrel
