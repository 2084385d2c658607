// The lock file beside the guarded file: the tests of its presence, its readers, and the copy
// entry that the holder adds and removes.
#include "platform/platform.h"
#include "tandrel/tandrel.h"

using tandrel::platform::os;

int CzuTandrel::IsLocked() const {
    return os().exists(m_szLockFilePath);
}

int CzuTandrel::IsLockedByMe() const {
    return IsLocked() && m_bLocked;
}

// Reading and writing the entries arrive with the lock file's format.
void CzuTandrel::GetLockFileInfo(char*, int, enumLFEntryType) const {}
void CzuTandrel::GetLockFileInfo(char*, int, const char*) const {}
void CzuTandrel::AddCopyEntry() {}
void CzuTandrel::DelCopyEntry() {}
