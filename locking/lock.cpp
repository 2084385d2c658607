// Taking and releasing the lock, taking over one that a crash left, and recognising the current
// user's own lock.
//
// Lock refuses while a lock file exists and tells the user who holds it and since when. The
// exclusive creation is the only test for a foreign lock file: it fails when the name exists
// under any letter case, so two objects, processes or machines never both hold the lock. The
// file is reported as locked only once its whole text is written; one that cannot be written
// whole (a full disk) is not left behind.
#include <string.h>

#include "copies/journal.h"
#include "core/acting_paths.h"
#include "core/failure_scope.h"
#include "core/mutex_hold.h"
#include "core/path_parts.h"
#include "core/text.h"
#include "identity/holder_name.h"
#include "locking/heartbeat.h"
#include "locking/inherited.h"
#include "locking/lock_file_format.h"
#include "locking/lock_text.h"
#include "locking/lock_time.h"
#include "locking/messages.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"

using tandrel::platform::Cause;
using tandrel::platform::os;

namespace {

constexpr const char* kCaption = "Error";
constexpr const char* kMissingFile = "The file you are trying to lock doesn't exist!";
constexpr const char* kInTransit =
    "The file is being locked or unlocked at this moment; please try again.";
constexpr const char* kUnnamed = "The file is currently locked; its lock file names no holder.";
constexpr int kShownValue = 50;               // at most 49 characters of each value are shown
constexpr uint32_t kTakeOverReadLimit = 1000; // what a reader takes of a lock file

// The lock file that a creation met under another spelling of its name, which the object's own
// questions, asking the name as given, do not see (a share's folder, where only the creation
// looks under other cases).
struct Met {
    char path[tandrel::kPathCapacity] = "";
    bool several = false; // several spellings, none of which can be read
};

// "The file is currently locked by %s\nat the time %s." with what the lock file says. The values
// are only ever inserted, never read as a format. A message never shows empty values: a lock file
// that has gone, or is still empty while its holder is there, is being locked or unlocked, which
// is said only on the last try (last), so that the caller may create it again before; one that
// says no holder (or is no file at all) is locked by somebody it does not name. False when
// nothing was shown. met: the lock file that the creation met under another spelling, if any.
bool show_locked_by(const CzuTandrel& file, const Met& met, bool last) {
    char holder[kShownValue] = "", time[kShownValue] = "";
    // Each reading of an empty file waits a moment for its text: the time is asked only of a
    // file that named a holder.
    char read[kTakeOverReadLimit + 1];
    if (met.path[0] == '\0') {
        file.GetLockFileInfo(holder, sizeof holder, LF_ENTRY_USERNAME);
        if (holder[0] != '\0') file.GetLockFileInfo(time, sizeof time, LF_ENTRY_LOCKTIME);
    } else if (!met.several && tandrel::read_lock_text(met.path, read, kTakeOverReadLimit)) {
        tandrel::copy_lock_value(read, tandrel::kUserNameKey, holder, sizeof holder);
        tandrel::copy_lock_value(read, tandrel::kLockTimeKey, time, sizeof time);
    }
    if (holder[0] == '\0' || time[0] == '\0') {
        const tandrel::Acting at(file);
        const char* path = met.path[0] != '\0' ? met.path : at.lock;
        const tandrel::platform::Entry entry =
            met.several ? tandrel::platform::Entry::kOther : os().lock_entry(path);
        if (entry != tandrel::platform::Entry::kOther && !last) return false;
        char text[2] = "";
        const bool in_transit =
            entry == tandrel::platform::Entry::kNone ||
            (entry == tandrel::platform::Entry::kFile && tandrel::read_lock_text(path, text, 1) &&
             text[0] == '\0' && TRGetLockState(path) == LS_LIVE);
        tandrel::show_message(in_transit ? kInTransit : kUnnamed, kCaption);
        return true;
    }
    // The longest message: both values at 49 characters, 145 bytes with its terminator.
    char text[sizeof "The file is currently locked by \nat the time ." + 2 * (kShownValue - 1)];
    tandrel::copy_text(text, sizeof text, "The file is currently locked by ");
    tandrel::append_text(text, sizeof text, holder);
    tandrel::append_text(text, sizeof text, "\nat the time ");
    tandrel::append_text(text, sizeof text, time);
    tandrel::append_text(text, sizeof text, ".");
    tandrel::show_message(text, kCaption);
    return true;
}

// Whether a lock file is in the way of a creation that failed. One that met a name that is taken
// asks whether anything is there, as it always did. One that failed otherwise (a folder that is
// read-only, full or not there, a name too long) meets a holder only where a lock file can be
// seen; else its own cause stands, and no holder is reported that does not exist.
bool lock_file_in_the_way(const CzuTandrel& file, const char* lock, Met* met) {
    tandrel::platform::Failure creation;
    met->path[0] = '\0';
    met->several = false;
    if (!tandrel::platform::get_failure(&creation) || creation.cause == Cause::kExists ||
        creation.cause == Cause::kSeveralSpellings || creation.cause == Cause::kBusy ||
        creation.cause == Cause::kOther) {
        if (file.IsLocked() != 0) return true;
        if (creation.cause != Cause::kExists) return false;
        // Met under another spelling: looked for as the creation looked for it.
        char spelt[tandrel::kPathCapacity];
        const tandrel::platform::PathKind kind = os().path_kind(lock, spelt, sizeof spelt, nullptr);
        if (kind == tandrel::platform::PathKind::kNone ||
            !tandrel::copy_text(met->path, sizeof met->path, spelt))
            return false;
        met->several = kind == tandrel::platform::PathKind::kSeveral;
        return true;
    }
    const uint64_t looked = tandrel::FailureScope::mark();
    const tandrel::platform::Entry entry = os().lock_entry(lock);
    if (entry == tandrel::platform::Entry::kFile ||
        (entry == tandrel::platform::Entry::kOther &&
         !tandrel::FailureScope::recorded_since(looked)))
        return true;
    tandrel::platform::set_failure(creation.cause, creation.system_error, creation.path);
    return false;
}

// "The lock mutex <where it lives><what happened>", shown as a message of Lock.
void show_mutex_message(const char* what) {
    char place[256];
    os().mutex_place(tandrel::kLockMutexName, place, sizeof place);
    char text[sizeof place + 128];
    tandrel::copy_text(text, sizeof text, "The lock mutex ");
    tandrel::append_text(text, sizeof text, place);
    tandrel::append_text(text, sizeof text, what);
    tandrel::show_message(text, kCaption);
}

// A lock mutex that did not open (an object of its name that another user owns, or no place of
// the user's own for it): Lock could never succeed, so it says so instead of failing without a
// word.
void show_unusable_mutex() {
    show_mutex_message(" cannot be opened: another user may own an object of that name, or there "
                       "is no place of this user's own for it.");
}

// A lock mutex that did not come within the wait: Lock gives up, and says why, so that a hold
// that never ends (a process stopped inside Lock, say) does not look like a silent refusal.
void show_mutex_not_obtained(bool timed_out) {
    show_mutex_message(timed_out ? " was not obtained within 10 seconds: another process or "
                                   "thread of this user holds it."
                                 : " could not be waited for.");
}

} // namespace

// Only the holder name is asked for, not the whole identity: the network adapter takes no part
// in a lock.
int CzuTandrel::Lock() {
    tandrel::FailureScope scope;
    char holder[tandrel::kHolderNameCapacity];
    tandrel::current_holder_name(holder);
    tandrel::Acting at(*this);
    const uint64_t looked = tandrel::FailureScope::mark();
    if (!DoesFileExists(at.file)) {
        tandrel::show_message(kMissingFile, kCaption);
        // What the look at the file met (a folder that may not be searched, say), else absence.
        tandrel::platform::Failure why;
        if (tandrel::FailureScope::recorded_since(looked) && tandrel::platform::get_failure(&why) &&
            why.cause != Cause::kNotFound)
            return scope.failed();
        return scope.failed(Cause::kNotFound, at.file, looked);
    }
    if (IsLockedByMe()) return scope.succeeded(1);

    char time[tandrel::kLockTimeCapacity];
    tandrel::format_lock_time(os().now(), time);
    char text[tandrel::kLockTextCapacity];
    tandrel::copy_text(text, sizeof text, "UserName:");
    tandrel::append_text(text, sizeof text, holder);
    tandrel::append_text(text, sizeof text, "\nLockTime:");
    tandrel::append_text(text, sizeof text, time);

    char mutex_place[256];
    if (m_hLockMutex == nullptr) {
        show_unusable_mutex();
        os().mutex_place(tandrel::kLockMutexName, mutex_place, sizeof mutex_place);
        return scope.failed(Cause::kLockMutexUnavailable, mutex_place);
    }
    if (at.lock[0] == '\0') return scope.failed(Cause::kInvalidArgument, m_szLockFilePath);
    // A foreign lock file that vanished, or was still empty, between the failed creation and the
    // reading of its holder is one that is being unlocked or locked: the creation is tried again,
    // a few times, and the message never shows empty values.
    constexpr int kCreations = 3;
    constexpr uint32_t kCreationsApartMs = 5;
    // The creation's own failure: its system error stays with the cause that replaces it.
    tandrel::platform::Failure refused = {};
    Met met;
    for (int creation = 1;; ++creation) {
        bool appeared = false;
        {
            const uint64_t waited = tandrel::FailureScope::mark();
            // This lock file's own mutex: a Lock of another file, on a share that is slow or
            // stalled, never keeps this one waiting (one mutex for them all on Windows).
            HANDLE serialised = os().path_mutex(m_hLockMutex, at.lock);
            if (serialised == nullptr) {
                show_unusable_mutex();
                os().mutex_place(tandrel::kLockMutexName, mutex_place, sizeof mutex_place);
                return scope.failed(Cause::kLockMutexUnavailable, mutex_place, waited);
            }
            tandrel::MutexHold hold(serialised);
            if (!hold.held()) {
                show_mutex_not_obtained(hold.timed_out());
                os().mutex_place(tandrel::kLockMutexName, mutex_place, sizeof mutex_place);
                return scope.failed(hold.timed_out() ? Cause::kLockMutexTimedOut
                                                     : Cause::kLockMutexUnavailable,
                                    mutex_place, waited);
            }
            // A handle that a Reset left open belongs to an earlier lock file; it is closed here
            // so that every handle is closed exactly once.
            tandrel::heartbeat::forget(m_hLockFile);
            os().close_file(m_hLockFile);
            m_hLockFile = os().create_lock_file(at.lock, text, static_cast<uint32_t>(strlen(text)));
            if (m_hLockFile != nullptr) {
                m_bLocked = 1;
            } else {
                tandrel::platform::get_failure(&refused);
                appeared = lock_file_in_the_way(*this, at.lock, &met);
            }
        }
        if (m_hLockFile != nullptr) {
            tandrel::heartbeat::watch(m_hLockFile, at.lock);
            return scope.succeeded(1);
        }
        // The creation's own cause: nothing can be made there, and nobody holds it.
        if (!appeared) return scope.failed();
        // No mutex is held while the message is shown.
        if (show_locked_by(*this, met, creation == kCreations))
            return scope.failed_with(Cause::kLockedByOther, at.lock, refused.system_error);
        os().pause(kCreationsApartMs);
    }
}

// Only while the name still holds this object's own file: a lock file that was removed and
// made anew by another holder stays that holder's. The removal itself checks that, once; either
// way this object no longer holds anything afterwards.
int CzuTandrel::Unlock() {
    tandrel::FailureScope scope;
    const tandrel::Acting at(*this);
    if (!m_bLocked || m_hLockFile == nullptr) return scope.failed(Cause::kNotHolder, at.lock);
    // In a child of fork only the child's own descriptor goes; the parent's lock stays.
    const bool inherited = tandrel::inherited_lock(m_bLocked, m_hLockFile);
    // A heartbeat that lapsed leaves the file where it is: a reader may have found it left
    // behind, and whoever took it over holds this very file now.
    const bool lapsed = tandrel::heartbeat::forget(m_hLockFile);
    const uint64_t removing = tandrel::FailureScope::mark();
    const int deleted = inherited || lapsed ? (os().close_file(m_hLockFile), 0)
                                            : os().remove_lock_file(m_hLockFile, at.lock);
    m_hLockFile = nullptr;
    m_bLocked = 0;
    if (deleted) return scope.succeeded(1);
    if (inherited) return scope.failed(Cause::kNotHolder, at.lock);
    if (lapsed) return scope.failed(Cause::kLockTakenAway, at.lock);
    // A lock file that is gone, or that another holder has made anew, is no longer this one's.
    tandrel::platform::Failure why;
    if (tandrel::FailureScope::recorded_since(removing) && tandrel::platform::get_failure(&why) &&
        why.cause != Cause::kNotFound && why.cause != Cause::kLockTakenAway)
        return scope.failed();
    return scope.failed(Cause::kLockTakenAway, at.lock, removing);
}

int CzuTandrel::TakeOverLock(int bForce) {
    tandrel::FailureScope scope;
    if (IsLockedByMe()) return scope.succeeded(1);
    const tandrel::Acting at(*this);
    if (at.lock[0] == '\0') return scope.failed(Cause::kInvalidArgument, m_szLockFilePath);
    const enumLockState state = GetLockState();
    switch (state) {
    case LS_NONE:
        return scope.failed(Cause::kNotFound, at.lock);
    case LS_LIVE:
        return scope.failed(Cause::kLockedByOther, at.lock);
    case LS_UNKNOWN:
        if (!bForce) return scope.failed(Cause::kUnknownState, at.lock);
        break;
    default:
        break;
    }
    // Taking the mark is what decides: of two that take over at once, or of a taker and a
    // holder that has just made the file anew, only one has it.
    const uint64_t adopting = tandrel::FailureScope::mark();
    HANDLE adopted = os().adopt_lock_file(at.lock);
    if (adopted == nullptr) {
        // A mark that somebody took meanwhile: its holder is there.
        tandrel::platform::Failure why;
        if (tandrel::FailureScope::recorded_since(adopting) &&
            tandrel::platform::get_failure(&why) && why.cause == Cause::kBusy)
            return scope.failed(Cause::kLockedByOther, at.lock, adopting);
        return scope.failed(at.lock);
    }
    tandrel::heartbeat::forget(m_hLockFile);
    os().close_file(m_hLockFile);
    m_hLockFile = adopted;
    m_bLocked = 1;
    tandrel::heartbeat::watch(m_hLockFile, at.lock);
    // The entry is text that anyone who can write the folder writes: it is taken for this
    // object's working copy only when the user's journal records that very copy for this lock
    // file. Otherwise the object holds the lock and has no copy, so that nothing planted is ever
    // put back, deleted or read. The entry stays as the session that made the copy wrote it (a
    // path relative to its current folder, maybe); the journal's record says where that copy is.
    char text[kTakeOverReadLimit + 1] = "", copy[tandrel::kCopyEntryCapacity] = "";
    uint32_t got = 0;
    if (os().read_at(m_hLockFile, 0, text, kTakeOverReadLimit, &got) != 0)
        tandrel::first_copy_path(text, copy, sizeof copy);
    m_szCopyFilePath[0] = '\0';
    tandrel::journal::Record record;
    if (tandrel::journal::find_mine(copy, at.lock, m_eFileType, &record) &&
        tandrel::copy_text(m_szCopyFilePath, sizeof m_szCopyFilePath, copy) &&
        !tandrel::keep_copy(this, m_szCopyFilePath, record.copy))
        m_szCopyFilePath[0] = '\0';
    return scope.succeeded(1);
}

int CzuTandrel::IsLockedByMyUsrName() const {
    if (!IsLocked()) return 0;
    char holder[tandrel::kHolderNameCapacity] = "";
    GetLockFileInfo(holder, sizeof holder, LF_ENTRY_USERNAME);
    char mine[tandrel::kHolderNameCapacity];
    tandrel::current_holder_name(mine);
    return strcmp(holder, mine) == 0;
}
