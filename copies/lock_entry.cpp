// What the holder's lock file says of its working copy; see lock_entry.h.
#include "copies/lock_entry.h"

#include <string.h>

#include "platform/platform.h"

using tandrel::platform::os;

namespace tandrel {
namespace {

constexpr uint32_t kReadLimit = 1000; // what a reader takes of a lock file
constexpr const char* kEntryKey = "CopyFile: ";

// The lock file's text, read anew; false when it cannot be read.
bool lock_text(const CzuTandrel& file, char (&text)[kReadLimit + 1]) {
    char path[512];
    file.GetLockFilePath(path);
    return read_head(path, text, kReadLimit);
}

} // namespace

bool read_head(const char* path, char* text, uint32_t limit) {
    memset(text, 0, limit + 1);
    HANDLE file = os().open_to_read(path);
    if (file == nullptr) return false;
    uint32_t got = 0;
    const bool read = os().read_file(file, text, limit, &got) != 0 && got > 0;
    os().close_file(file);
    return read;
}

bool lock_file_names_copy(const CzuTandrel& file, HANDLE lock_file) {
    char text[kReadLimit + 1], copy[512];
    if (lock_file == nullptr || !os().flush_file(lock_file) || !lock_text(file, text)) return false;
    file.GetCopyFilePath(copy);
    const size_t length = strlen(text), wanted = strlen(copy), key = strlen(kEntryKey);
    return wanted > 0 && length >= wanted + key &&
           strncmp(text + length - wanted - key, kEntryKey, key) == 0 &&
           strcmp(text + length - wanted, copy) == 0;
}

bool lock_file_names_no_copy(const CzuTandrel& file, HANDLE lock_file) {
    char text[kReadLimit + 1];
    if ((lock_file != nullptr && !os().flush_file(lock_file)) || !lock_text(file, text))
        return false;
    return strstr(text, "CopyFile:") == nullptr;
}

} // namespace tandrel
