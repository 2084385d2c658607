// The one reading of a lock file's entries; see lock_text.h.
#include "locking/lock_text.h"

#include <string.h>

#include "locking/lock_file_format.h"

namespace tandrel {

// When the key is missing, *length stays as the caller left it, so only a non-null result makes it
// valid.
const char* lock_value(const char* text, const char* key, size_t* length) {
    const char* found = text != nullptr && key != nullptr ? strstr(text, key) : nullptr;
    if (found == nullptr) return nullptr;
    const char* value = found + strlen(key);
    // A key that ends the text has no character behind it; stepping on would pass the terminator,
    // so the value is empty instead.
    if (*value != '\0') ++value;
    *length = strcspn(value, "\n");
    return value;
}

void copy_lock_value(const char* text, const char* key, char* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return;
    out[0] = '\0';
    size_t length = 0;
    const char* value = lock_value(text, key, &length);
    if (value == nullptr) return;
    // The check for a capacity of 0 above keeps this subtraction from wrapping round.
    if (length > capacity - 1) length = capacity - 1;
    memcpy(out, value, length);
    out[length] = '\0';
}

bool next_copy_entry(const char** cursor, CopyEntry* entry) {
    const char* found = *cursor != nullptr ? strstr(*cursor, kCopyEntryKey) : nullptr;
    if (found == nullptr) return false;
    const char* path = found + strlen(kCopyEntryKey);
    if (*path == ' ') ++path;
    // Both ends are looked for and the nearer one wins: "CopyFile: /aCopyFile: /b\n" gives "/a",
    // then "/b". The second does not end the text, as the LF still follows it.
    const char* next = strstr(path, kCopyEntryKey);
    size_t length = next != nullptr ? static_cast<size_t>(next - path) : strlen(path);
    const char* line_end = static_cast<const char*>(memchr(path, '\n', length));
    if (line_end != nullptr) length = static_cast<size_t>(line_end - path);
    entry->path = path;
    entry->length = length;
    entry->ends_text = path[length] == '\0';
    *cursor = path + length;
    return true;
}

bool has_copy_entry(const char* text) {
    return text != nullptr && strstr(text, kCopyEntryKey) != nullptr;
}

bool first_copy_path(const char* text, char* out, size_t capacity) {
    if (capacity == 0) return false;
    out[0] = '\0';
    CopyEntry entry;
    // A path that does not fit is refused rather than cut, since a shortened path would name a
    // different file.
    if (!next_copy_entry(&text, &entry) || entry.length == 0 || entry.length >= capacity)
        return false;
    memcpy(out, entry.path, entry.length);
    out[entry.length] = '\0';
    return true;
}

} // namespace tandrel
