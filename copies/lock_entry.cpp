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
constexpr const char* kEntryKey = "CopyFile: ";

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
    const size_t length = strlen(text), wanted = strlen(copy), key = strlen(kEntryKey);
    return wanted > 0 && length >= wanted + key &&
           strncmp(text + length - wanted - key, kEntryKey, key) == 0 &&
           strcmp(text + length - wanted, copy) == 0;
}

bool lock_file_names_no_copy(const CzuTandrel& file, HANDLE lock_file) {
    char text[kReadLimit + 1];
    if ((lock_file != nullptr && !os().flush_file(lock_file)) || !lock_text(file, lock_file, text))
        return false;
    return strstr(text, "CopyFile:") == nullptr;
}

} // namespace tandrel
