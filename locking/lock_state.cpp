// Whether the holder of a lock file is still there: live while somebody holds its mark (or, on
// Windows, holds it open without sharing its deletion, as holders without the mark do), left
// behind when nobody does on a file system that shows everyone's marks and no process that this
// one cannot judge (a Windows program under Wine, seen from Linux) has it open, and unknown
// otherwise.
// Where the mark cannot decide (a file system whose marks stay on one computer, a mark that
// cannot be probed), the holder's heartbeat does (locking/heartbeat.h): a lock file renewed
// within six intervals is live; one whose renewals were seen once and have stopped for that long
// is left behind, its mark being free. A free mark on a file system that shows everyone's marks
// is live all the same while a heartbeat's sign and a recent renewal show: a holder that reaches
// the file server's disk through sshfs or smbnetfs marks the file on its own computer alone.
// Ages are judged by the file server's clock, never this computer's.
// Nothing here ever decides from the holder's name: computer names are cut to 15 characters, so
// two computers can record the same one.
#include "core/acting_paths.h"
#include "core/failure_scope.h"
#include "locking/heartbeat.h"
#include "locking/lock_reader.h"
#include "locking/server_time.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"

using tandrel::platform::Mark;
using tandrel::platform::os;

namespace {

// A holder's mark is briefly free while it is handed from one handle to another (Unlock on
// Windows) or between the creation of the name and its marking (where the file cannot be marked
// before its name appears). A free mark is therefore looked at again a few times, a moment apart,
// before it counts; a file that is no longer at the path meanwhile was released, and the path is
// judged afresh.
constexpr int kSecondLooks = 3;
constexpr uint32_t kLookApartMs = 2;

enum class Seen { kHeld, kFree, kUnknown, kGone };

Seen settled_mark(HANDLE file, const char* path) {
    Mark mark = os().probe_mark(file);
    for (int look = 0; mark == Mark::kFree && look < kSecondLooks; ++look) {
        os().pause(kLookApartMs);
        if (!os().is_file_at(file, path)) return Seen::kGone;
        mark = os().probe_mark(file);
    }
    return mark == Mark::kHeld ? Seen::kHeld : mark == Mark::kFree ? Seen::kFree : Seen::kUnknown;
}

// Whole seconds of at least ms milliseconds, one at least.
int64_t seconds_of(uint64_t ms) {
    const int64_t seconds = static_cast<int64_t>((ms + 999) / 1000);
    return seconds > 0 ? seconds : 1;
}

enum class Beat {
    kFresh,   // renewed within the window
    kStopped, // renewed once, and not since the window began
    kNone,    // no heartbeat to be seen: an older holder's file, or no time to judge it by
};

// signed: whether a recent modification counts only with the heartbeat's sign, as it must beside
// a free mark on a file system that shows everyone's marks, where it overrules the mark. Where
// the mark cannot decide, any recent modification is live: at worst a holder that renews nothing
// is taken for live until the window has passed. Only a stopped heartbeat that shows its sign is
// left behind.
Beat heartbeat_of(HANDLE file, const char* path, bool signed_only) {
    int64_t modified = 0, made = 0, now = 0;
    uint32_t past_second = 0;
    if (!os().modified_time(file, &modified, &past_second)) return Beat::kNone;
    const bool born = os().creation_time(file, nullptr, &made) == 1;
    using tandrel::heartbeat::kBack;
    using tandrel::heartbeat::kSign;
    const int64_t ahead = tandrel::heartbeat::ahead_after(os().heartbeat_interval());
    // A heartbeat stamps whole seconds; a write, on a file system that keeps finer times, hardly
    // ever lands on one, so a file rewritten in place long after its making shows no sign.
    const bool sign = born && past_second == 0 &&
                      ((made - modified >= kSign && made - modified <= kBack) ||
                       modified - made >= ahead);
    if (signed_only && !sign) return Beat::kNone;
    if (!tandrel::server_now(path, &now)) return Beat::kNone;
    // A time ahead of the server's is fresh: a holder's renewal never stamps one, so it is a
    // clock set wrong, and nothing is taken for left behind on it.
    const int64_t window =
        seconds_of(tandrel::heartbeat::kWindowIntervals * os().heartbeat_interval()) + kBack +
        kSign;
    if (now - modified <= window) return Beat::kFresh;
    return sign ? Beat::kStopped : Beat::kNone;
}

} // namespace

namespace tandrel {

enumLockState lock_state_of(HANDLE file, const char* path, bool* gone) {
    *gone = false;
    const Seen seen = settled_mark(file, path);
    if (seen == Seen::kGone) {
        *gone = true;
        return LS_UNKNOWN;
    }
    if (seen == Seen::kHeld) return LS_LIVE;
    // A Windows program under Wine may hold the file as holders without the mark did, which
    // Linux cannot see: that costs a look at this computer's processes, so it comes last.
    if (os().delete_refused(path)) return LS_LIVE;
    if (seen == Seen::kFree && os().locks_reach_all(file, path)) {
        if (os().opened_unseen(file)) return LS_UNKNOWN;
        // A holder through a client that keeps its marks to itself (sshfs, smbnetfs) shows its
        // heartbeat instead, also to a reader on the file server's own disk.
        if (heartbeat_of(file, path, true) == Beat::kFresh) return LS_LIVE;
        // The marks were looked at before the holders that cannot be seen, and a busy computer
        // may let a holder that was between creating its file and marking it (or handing its
        // mark over) go on meanwhile: mark it, release it and delete the file, whereupon the file
        // is open nowhere and the lookups above agree on a lock that was live when its mark was
        // looked at. So the answer stands only for a file that is still free and still at the
        // path after them. No wait is needed: a holder keeps the file it created open from its
        // creation until it has renamed it away, so it was seen above if this file is still at
        // the path now.
        const Mark again = os().probe_mark(file);
        if (again == Mark::kHeld) return LS_LIVE;
        if (!os().is_file_at(file, path)) {
            *gone = true;
            return LS_UNKNOWN;
        }
        return again == Mark::kFree ? LS_LEFT_BEHIND : LS_UNKNOWN;
    }
    // Where the mark cannot decide, the heartbeat does.
    switch (heartbeat_of(file, path, false)) {
    case Beat::kFresh:
        return LS_LIVE;
    case Beat::kStopped:
        return seen == Seen::kFree && !os().opened_unseen(file) ? LS_LEFT_BEHIND : LS_UNKNOWN;
    default:
        return LS_UNKNOWN;
    }
}

} // namespace tandrel

extern "C" enumLockState TRGetLockState(const char* pszLockFilePath) {
    if (pszLockFilePath == nullptr || pszLockFilePath[0] == '\0') return LS_NONE;
    constexpr int kOpens = 3; // a name released and taken anew that often is busy: unknown
    for (int open = 0; open < kOpens; ++open) {
        const uint64_t opening = tandrel::FailureScope::mark();
        HANDLE file = os().open_to_read(pszLockFilePath);
        if (file == nullptr) {
            // Nothing of that name, the lookup under other cases included: no second look (on a
            // share each is a round trip). Else something that is no lock file (a link, a FIFO,
            // a folder), or several spellings of it.
            tandrel::platform::Failure why;
            if (tandrel::FailureScope::recorded_since(opening) &&
                tandrel::platform::get_failure(&why) &&
                why.cause == tandrel::platform::Cause::kNotFound)
                return LS_NONE;
            return os().lock_entry(pszLockFilePath) == tandrel::platform::Entry::kNone ? LS_NONE
                                                                                       : LS_UNKNOWN;
        }
        bool gone = false;
        const enumLockState state = tandrel::lock_state_of(file, pszLockFilePath, &gone);
        os().close_file(file);
        if (!gone) return state;
    }
    return LS_UNKNOWN;
}

extern "C" int TRIsLockHeldHere(const char* pszLockFilePath) {
    if (pszLockFilePath == nullptr || pszLockFilePath[0] == '\0') return -1;
    HANDLE file = os().open_to_read(pszLockFilePath);
    if (file == nullptr) return -1;
    const int here = os().mark_held_here(file);
    os().close_file(file);
    return here < 0 ? -1 : here > 0 ? 1 : 0;
}

enumLockState CzuTandrel::GetLockState() const {
    return TRGetLockState(tandrel::Acting(*this).lock);
}
