// Reading a lock file's text as every reader does: for reading only, sharing everything.
#ifndef TANDREL_LOCKING_LOCK_TEXT_H
#define TANDREL_LOCKING_LOCK_TEXT_H

#include <stdint.h>

namespace tandrel {

// The first limit bytes of the lock file at path, in text (limit + 1 bytes, zeroed here), always
// terminated; false when it cannot be opened or read. An empty file is read again for a moment
// first, as a reader may meet a lock file between its creation and its text.
bool read_lock_text(const char* path, char* text, uint32_t limit);

} // namespace tandrel

#endif
