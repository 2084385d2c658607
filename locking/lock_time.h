// The time text of a lock file: the local time in the fixed form of asctime,
// "Wed Nov  1 22:13:20 2023\n", the day of the month padded with a blank. Built here rather than
// taken from the Windows run-time library, whose _ctime64 pads the day with a zero.
#ifndef TANDREL_LOCKING_LOCK_TIME_H
#define TANDREL_LOCKING_LOCK_TIME_H

#include <stddef.h>
#include <stdint.h>

namespace tandrel {

constexpr size_t kLockTimeCapacity = 32; // 24 characters, the newline and a terminator, and room

// The text for the local time of seconds since 1970; empty when it has no local time.
void format_lock_time(int64_t seconds, char (&text)[kLockTimeCapacity]);

// The fields of a time text in that form (the 24 characters, with whatever follows them up to a
// line end), as seconds since 1970 as if they were UTC: the writer's wall clock, whose zone the
// text does not tell. False for any other text.
bool read_lock_time(const char* text, int64_t* wall);

} // namespace tandrel

#endif
