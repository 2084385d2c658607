// Whether the holder of a lock file is still there: live while somebody holds its mark (or, on
// Windows, holds it open without sharing its deletion, as holders without the mark do), left
// behind when nobody does on a file system that shows everyone's marks, and unknown otherwise.
// Nothing here ever decides from the holder's name: computer names are cut to 15 characters, so
// two computers can record the same one.
#include "platform/platform.h"
#include "tandrel/tandrel.h"

using tandrel::platform::Mark;
using tandrel::platform::os;

extern "C" enumLockState TRGetLockState(const char* pszLockFilePath) {
    if (pszLockFilePath == nullptr || pszLockFilePath[0] == '\0') return LS_NONE;
    HANDLE file = os().open_to_read(pszLockFilePath);
    if (file == nullptr) // no lock file, or something that is none (a link, a FIFO, a folder)
        return os().lock_entry(pszLockFilePath) == tandrel::platform::Entry::kNone ? LS_NONE
                                                                                   : LS_UNKNOWN;
    enumLockState state = LS_LIVE;
    const Mark mark = os().probe_mark(file);
    if (mark != Mark::kHeld && !os().delete_refused(pszLockFilePath))
        state = mark == Mark::kFree && os().locks_reach_all(file, pszLockFilePath) ? LS_LEFT_BEHIND
                                                                                   : LS_UNKNOWN;
    os().close_file(file);
    return state;
}

enumLockState CzuTandrel::GetLockState() const {
    return TRGetLockState(m_szLockFilePath);
}
