// The heartbeat of a lock whose mark does not reach every computer (sshfs, smbnetfs and the
// other FUSE clients keep byte-range locks on the client): the holder renews its lock file's
// modification time every interval through the handle it holds, so that a reader elsewhere can
// tell a live holder from one left behind by the file's age, as the file server's clock has it.
//
// One thread of the library renews every such lock of the process. It starts with the first
// lock that needs it and ends with the last, so that a process with no such lock runs none; a
// child of fork renews nothing of its parent's. A renewal that fails, or finds that the name no
// longer holds the holder's own file, marks the lock lost, and the holder no longer holds it.
#ifndef TANDREL_LOCKING_HEARTBEAT_H
#define TANDREL_LOCKING_HEARTBEAT_H

#include "platform/platform.h"

namespace tandrel::heartbeat {

// The sign of a heartbeat that a reader can see at once: at the Lock, the holder sets the lock
// file's modification time kBack seconds before the time its file server stamped, and keeps it
// there until ahead_after(interval) seconds have passed; each later renewal stamps the server's
// time. So the modification time stands kSign to kBack seconds before the file's birth time, or
// ahead_after or more after it: a file written once and left alone does neither, one copied with
// its times kept hardly ever the first, and no renewal moves a birth time. kSign seconds are more
// than any file system rounds a time to. A file server may stamp a file of its own accord a
// moment after it was written (Samba does, two seconds later), so a renewal counts only from half
// an interval on. Every stamp is a whole second, which a write on a file system that keeps finer
// times hardly ever is: a file rewritten in place long after its making shows no sign.
constexpr int64_t kBack = 3;
constexpr int64_t kSign = 2;
inline int64_t ahead_after(uint32_t interval_ms) {
    const int64_t half = static_cast<int64_t>(interval_ms / 2000);
    return half > kSign ? half : kSign;
}

// A heartbeat that stopped this many intervals ago stopped for good: a reader takes a lock file
// renewed no later than that (and the seconds of the sign) for a live holder's. A holder whose own
// last renewal lies that far back, by its own uptime, holds nothing any more: a reader may have
// seen it left behind meanwhile (a holder suspended, a computer asleep, a share that hung), and
// someone may have taken the very file over, which its name and identity cannot tell.
constexpr uint64_t kWindowIntervals = 6;

// After a Lock or a take-over: renews the lock file open on holder at path when its file system's
// marks do not reach every computer. Nothing is renewed when the heartbeat cannot be had (no
// memory, no thread): the mark stays what it was before, and the lock is not refused for it.
void watch(HANDLE holder, const char* path);
// After the holder's handle was duplicated into to, for a copy of its object: to is renewed as
// well, from the same stamp, for as long as it stays open, and is lost with the original.
void watch_copy(HANDLE from, HANDLE to);
// After the holder wrote its lock file, which set the modification time to the server's now and
// so wiped the sign: the heartbeat's stamp is put back at once, not an interval later.
void stamp_again(HANDLE holder);
// Before the holder's handle is closed: that lock is renewed no more. True when the lock had
// lapsed (no renewal within the window): the file at the name may be another holder's now, and
// nothing of it is to be removed.
bool forget(HANDLE holder);
// Whether a renewal found the lock on holder lost, or its renewals lapsed.
bool lost(HANDLE holder);
// Whether the renewing thread runs (for tests).
bool running();
// Renews every watched lock once, now, as the thread does at each interval (for benchmarks,
// which set an interval so long that the thread renews nothing meanwhile).
void renew_now();

} // namespace tandrel::heartbeat

#endif
