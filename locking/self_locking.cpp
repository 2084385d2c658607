// The self-locking file object: it holds the lock on its guarded file for exactly its own life,
// moves it along at Reset, and makes working copies only while it holds it.
#include "tandrel/tandrel.h"

// The base's Lock, not a further subclass's: the object is not yet complete beyond this class.
CzuTandrelLk::CzuTandrelLk(const char* pszFilePath, enumFileType eFileType, const char* pszLockExt)
    : CzuTandrel(pszFilePath, eFileType, pszLockExt) {
    CzuTandrel::Lock();
}

// Neither copying nor assignment locks or unlocks: the copy carries the source's lock state.
CzuTandrelLk::CzuTandrelLk(const CzuTandrelLk& other) : CzuTandrel(other) {}

CzuTandrelLk& CzuTandrelLk::operator=(const CzuTandrelLk& other) {
    CzuTandrel::operator=(other);
    return *this;
}

// Unlock deletes the lock file only when this object holds it; another holder's stays.
CzuTandrelLk::~CzuTandrelLk() {
    CzuTandrel::Unlock();
}

int CzuTandrelLk::CreateCopy() {
    if (!IsLockedByMe()) return 0;
    return CzuTandrel::CreateCopy(nullptr);
}

// Through the table of virtual functions, so that a further subclass's Lock and Unlock serve.
void CzuTandrelLk::Reset(const char* pszFilePath, enumFileType eFileType, const char* pszLockExt) {
    Unlock();
    CzuTandrel::Reset(pszFilePath, eFileType, pszLockExt);
    Lock();
}
