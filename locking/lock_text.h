// Reading a lock file's text as every reader does: for reading only, sharing everything; and the
// one reading of its entries, which every part of the library that looks at them shares.
//
//     UserName:<holder>\n LockTime:<time>\n [CopyFile: <working copy>]...
#ifndef TANDREL_LOCKING_LOCK_TEXT_H
#define TANDREL_LOCKING_LOCK_TEXT_H

#include <stddef.h>
#include <stdint.h>

namespace tandrel {

// The first limit bytes of the lock file at path, in text (limit + 1 bytes, zeroed here), always
// terminated; false when it cannot be opened or read. An empty file is read again for a moment
// first, as a reader may meet a lock file between its creation and its text.
bool read_lock_text(const char* path, char* text, uint32_t limit);

// The value of key in text, as GetLockFileInfo gives it: the key is found anywhere, also inside
// another entry's value; its value starts one character behind it (the colon, or whatever stands
// there) and runs to the next LF. *length is its length; null when the key is not there.
const char* lock_value(const char* text, const char* key, size_t* length);

// The same into out of capacity bytes, cut to fit; out is empty when the key is not there.
void copy_lock_value(const char* text, const char* key, char* out, size_t capacity);

// One CopyFile entry: the path that follows "CopyFile:" and the one blank that the holder writes
// after it, up to the line's end or the next entry (a copy recorded while another stood follows
// it directly, with no line end between).
struct CopyEntry {
    const char* path;
    size_t length;
    bool ends_text; // nothing follows it: it is the entry that the holder appended last
};

// The entry that begins at or after *cursor (text itself at first), and *cursor moved past it;
// false when there is none left.
bool next_copy_entry(const char** cursor, CopyEntry* entry);

// Whether text holds a CopyFile entry at all, however it goes on.
bool has_copy_entry(const char* text);

// The first entry's path into out of capacity bytes; false, out empty, when text has no entry or
// its path is empty or does not fit.
bool first_copy_path(const char* text, char* out, size_t capacity);

} // namespace tandrel

#endif
