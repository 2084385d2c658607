// Taking and releasing the lock, and recognising the current user's own lock.
#include "tandrel/tandrel.h"

// Locking arrives with the lock file's format; until then no lock is ever taken.
int CzuTandrel::Lock() {
    return 0;
}
int CzuTandrel::Unlock() {
    return 0;
}
int CzuTandrel::IsLockedByMyUsrName() const {
    return 0;
}
