// The keys and sizes of the lock file's entries.
#ifndef TANDREL_LOCKING_LOCK_FILE_FORMAT_H
#define TANDREL_LOCKING_LOCK_FILE_FORMAT_H

#include <stddef.h>

namespace tandrel {

constexpr const char* kUserNameKey = "UserName";
constexpr const char* kLockTimeKey = "LockTime";
constexpr const char* kCopyFileKey = "CopyFile";
constexpr const char* kCopyEntryKey = "CopyFile:";     // where the removal cuts
constexpr const char* kCopyEntryPrefix = "CopyFile: "; // what the holder appends before the path

// "CopyFile: " and a path of up to 511 characters, and a terminator.
constexpr size_t kCopyEntryCapacity = 10 + 511 + 1;
// "UserName:", a holder of up to 272 characters, "\nLockTime:", the time text, a terminator.
constexpr size_t kLockTextCapacity = 9 + 272 + 10 + 32;

} // namespace tandrel

#endif
