// The file server's clock as a reader of a heartbeat sees it: the change time of an empty file
// made beside the lock file and removed at once. A heartbeat is judged by it, never by this
// computer's own clock, which may be set wrong.
#ifndef TANDREL_LOCKING_SERVER_TIME_H
#define TANDREL_LOCKING_SERVER_TIME_H

#include <stdint.h>

namespace tandrel {

// The file server's time now, from a probe file named beside, a dot, this process's id, a dot, a
// number of its own and ".now". born, when given, gets whether the file system keeps the probe's
// birth time, which a reader needs to see a heartbeat's sign. False when no probe can be made
// there, or its time cannot be read.
bool server_now(const char* beside, int64_t* now, bool* born = nullptr);

} // namespace tandrel

#endif
