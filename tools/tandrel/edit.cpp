// tandrel edit: a guarded editing session. It holds the lock for the session, makes the working
// copy, runs the command, and commits when the command succeeded or rolls back when it did not.
// The backup is removed only by a commit: on every other path it stays, and is named. A session
// whose lock was taken from it while the command ran does neither: the file may hold the next
// holder's work by now.
#include <stdio.h>

#include <chrono>
#include <thread>

#include "tools/tandrel/child.h"
#include "tools/tandrel/commands.h"
#include "tools/tandrel/failure.h"
#include "tools/tandrel/folder.h"
#include "tools/tandrel/lock_report.h"
#include "tools/tandrel/terminal_text.h"
#include "tools/tandrel/time_text.h"

namespace tandrel::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The age counts from the lock file's making, as its file system records it, to this computer's
// clock: the holder's zone and clock play no part.
std::string held_for(const LockReport& lock) {
    if (!lock.dated) return "since " + since_text(lock);
    return "for " + duration_text(static_cast<long long>(time(nullptr)) - lock.since);
}

// Why a lock held by someone stops this session, and the status that says so: kTempFail for a
// lock that may still go away by itself, which --wait waits for. The message says who holds it,
// since when, in which state, and what to do next.
int refusal(const std::string& shown, const TypedPath& typed, const LockReport& lock, bool report) {
    const std::string lock_file = printable_path(typed.as_typed(lock.lock_file));
    if (lock.what == TR_LOCK_SPELLINGS) {
        if (report)
            fprintf(stderr,
                    "tandrel: %s: locked by more than one lock file, whose names differ from %s "
                    "only in letter case; remove all of them but one yourself once you know that "
                    "their holders are gone\n",
                    shown.c_str(), lock_file.c_str());
        return kDamaged;
    }
    if (const char* what = not_a_lock_file(lock); what[0] != '\0') {
        if (report)
            fprintf(stderr,
                    "tandrel: %s: %s is %s, not a lock file; `tandrel release --force` removes it "
                    "once you know that nobody edits\n",
                    shown.c_str(), lock_file.c_str(), what);
        return kDamaged;
    }
    if (lock.damaged && lock.state != LS_LIVE) {
        if (report)
            fprintf(stderr,
                    "tandrel: %s: damaged lock file %s, its first line \"%s\"; `tandrel release "
                    "--force` removes it once you know that nobody edits\n",
                    shown.c_str(), printable_path(typed.as_typed(lock.lock_file)).c_str(),
                    printable(lock.first_line).c_str());
        return kDamaged;
    }
    const std::string held = holder_text(lock) + (lock.dated ? ", " + held_for(lock) : "");
    if (lock.state == LS_LEFT_BEHIND) {
        if (report) {
            fprintf(stderr,
                    "tandrel: %s: locked by %s; left behind: its holder ended without "
                    "unlocking. %s\n",
                    shown.c_str(), held.c_str(),
                    lock.mine ? "`tandrel release` clears it"
                              : "`tandrel release --force` clears it once you know why");
            if (!lock.copy.empty())
                fprintf(stderr,
                        "tandrel: the lock records the working copy %s: release says how to put "
                        "it back or keep the file as it is\n",
                        printable_path(lock.copy).c_str());
        }
        return kLeftBehind;
    }
    if (!report) return kTempFail;
    if (lock.state == LS_UNKNOWN)
        fprintf(stderr,
                "tandrel: %s: locked by %s; unknown: this folder cannot tell whether its holder "
                "is still there. --wait waits until the lock goes; `tandrel release --force` "
                "clears it once you know that its holder is gone\n",
                shown.c_str(), held.c_str());
    else
        fprintf(stderr, "tandrel: %s: locked by %s; live: %s. --wait waits until it is released\n",
                shown.c_str(), held.c_str(),
                !lock.mine       ? "its holder's session still runs"
                : lock.here == 1 ? "another session of yours on this computer holds it"
                                 : "a session of your user name holds it, on this computer or on "
                                   "another whose name matches this one's in its first 15 "
                                   "characters");
    return kTempFail;
}

// Takes the lock, waiting up to wait_seconds (forever when negative) while someone holds it.
int lock_session(CzuTandrel& session, const TypedPath& path, const std::string& shown,
                 double wait_seconds) {
    const Clock::time_point start = Clock::now();
    const bool on_terminal = is_terminal(stderr);
    bool progress = false;
    int unsettled = 0; // looks in a row that saw a damaged or left-behind lock
    for (;;) {
        if (const int missing = check_exists(session, path.typed)) return missing;
        const LockReport lock = report_of(session);
        const double waited = std::chrono::duration<double>(Clock::now() - start).count();
        if (lock.what == TR_LOCK_TOO_LONG) {
            if (progress) fprintf(stderr, "\n");
            fprintf(stderr,
                    "tandrel: %s: could not lock: name too long: %s is longer than a file system "
                    "allows\n",
                    shown.c_str(), printable_path(path.as_typed(lock.lock_file)).c_str());
            return kCannotCreate;
        }
        if (!lock.read) {
            if (progress) fprintf(stderr, "\n");
            return cannot_read(lock, path.as_typed(lock.lock_file));
        }
        if (!lock.locked) {
            if (session.Lock()) break;
            if (!session.IsLocked()) {
                // No lock file, and none could be made: the library says why.
                if (progress) fprintf(stderr, "\n");
                const LibraryFailure why = last_failure();
                const std::string message = library_message();
                fprintf(stderr, "tandrel: %s: %s%s%s\n",
                        printable_path(path.as_typed(why.path.empty() ? lock.lock_file : why.path))
                            .c_str(),
                        printable(why.reason).c_str(), message.empty() ? "" : ": ",
                        printable(message).c_str());
                return status_of_cause(why.cause);
            }
            continue; // taken meanwhile: look at the new holder
        }
        const int status = refusal(shown, path, lock, false);
        // A lock file in the middle of its holder's Lock or Unlock can read as damaged or left
        // behind for an instant (on Windows a file being deleted cannot be read): such a verdict
        // counts only when it still holds a moment later.
        if (status == kDamaged || status == kLeftBehind) {
            if (++unsettled <= 3) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
        } else {
            unsettled = 0;
        }
        if (status != kTempFail || wait_seconds == 0 ||
            (wait_seconds > 0 && waited >= wait_seconds)) {
            if (progress) fprintf(stderr, "\n");
            refusal(shown, path, lock, true);
            if (status == kTempFail && wait_seconds != 0)
                fprintf(stderr, "tandrel: gave up waiting after %s\n",
                        duration_text(static_cast<long long>(waited)).c_str());
            return status;
        }
        if (on_terminal) {
            // One line, written over in place: who holds it and for how long.
            fprintf(stderr, "\rtandrel: waiting for %s: held by %s %s, waited %s   ", shown.c_str(),
                    printable(lock.holder).c_str(), held_for(lock).c_str(),
                    duration_text(static_cast<long long>(waited)).c_str());
            fflush(stderr);
            progress = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (progress) fprintf(stderr, "\n");
    return 0;
}

// Why no working copy could be made, as the library says it: the file or folder concerned (the
// guarded file, the copy, the copy mutex) and its cause.
int copy_failure(const TypedPath& path, const std::string& shown, const TypedPath& copy) {
    const LibraryFailure why = last_failure();
    const std::string where =
        why.path.empty() ? shown : printable_path(copy.as_typed(path.as_typed(why.path)));
    fprintf(stderr, "tandrel: %s: no working copy could be made: %s\n", where.c_str(),
            printable(why.reason).c_str());
    return status_of_cause(why.cause);
}

} // namespace

// The library is given both paths from the root: a bare --copy name, which it refuses, lies in
// the current folder, as the user meant, and the command, which may change its own current
// folder, cannot change what the session acts on. Messages show the paths as typed.
int edit(const std::string& typed_path, const FileOptions& options, const std::string& typed_copy,
         double wait_seconds, const std::vector<std::string>& command) {
    enumFileType kind;
    if (typed_path.size() > 511 || typed_copy.size() > 511 || !kind_of(typed_path, options, &kind))
        return kUsageError;
    const TypedPath path(typed_path);
    const TypedPath copy(typed_copy);
    if (path.full.size() > 511 || copy.full.size() > 511) return kUsageError;
    const std::string shown = printable_path(typed_path);

    // A plain CzuTandrel, unlocked by hand: a lock that was taken away is not unlocked at all.
    CzuTandrel session(path.full.c_str(), kind, options.lock_ext.c_str());
    if (!has_lock_path(session, typed_path)) return kUsageError;
    // A folder that cannot keep two computers apart is worth one warning per session, before
    // any wait; the session still runs, as the user asked.
    if (const int missing = check_exists(session, path.typed)) return missing;
    for (const std::string& warning : judge(mount_of(folder_of(path.full))).warnings)
        fprintf(stderr, "tandrel: warning: %s\n", printable(warning).c_str());
    if (const int refused = lock_session(session, path, shown, wait_seconds)) return refused;
    fprintf(stderr, "tandrel: locked %s\n", shown.c_str());
    // From here to the unlock, an interrupt or a SIGTERM waits for the command, which it then
    // reaches, so that the session still rolls back and unlocks instead of leaving its lock.
    struct Held {
        Held() { hold_signals(true); }
        ~Held() { hold_signals(false); }
    } held;
    if (!session.CreateCopy(copy.full.empty() ? nullptr : copy.full.c_str())) {
        const int status = copy_failure(path, shown, copy);
        fprintf(stderr, "tandrel: %s is left as it is\n", shown.c_str());
        session.Unlock();
        return status;
    }
    const std::string backup =
        printable_path(copy.as_typed(path_of(session, &CzuTandrel::GetCopyFilePath)));
    fprintf(stderr, "tandrel: working copy at %s\n", backup.c_str());

    // The command's processes keep the lock file open, and with it the mark: whatever happens to
    // this process, the lock reads as live for as long as any of them runs.
    const int status = run_command(command, [&session, &shown](bool on) {
        if (!TRInheritLock(&session, on ? 1 : 0) && on)
            fprintf(stderr,
                    "tandrel: warning: the command cannot keep the lock of %s open: should this "
                    "session end before it, the lock would read as left behind while it runs\n",
                    shown.c_str());
    });
    if (!session.IsLockedByMe() || !session.IsLockedByMyUsrName()) {
        fprintf(stderr,
                "tandrel: the lock of %s was taken away while the command ran: nothing is "
                "committed or rolled back, and the working copy stays at %s\n",
                shown.c_str(), backup.c_str());
        return kLockLost;
    }
    bool committed = true;
    if (status == 0) {
        // Commit keeps the changes whatever it cannot delete, and gives 1 all the same: whether
        // the copy went is asked of the disk.
        char copy_file[512];
        session.GetCopyFilePath(copy_file);
        committed = session.Commit() != 0 && !session.DoesFileExists(copy_file);
        if (committed)
            fprintf(stderr, "tandrel: the command succeeded: changes kept, working copy removed\n");
        else
            fprintf(stderr,
                    "tandrel: the command succeeded: changes kept, but the working copy could "
                    "not be removed and stays at %s\n",
                    backup.c_str());
    } else if (session.Rollback()) {
        fprintf(stderr, "tandrel: the command gave %d: %s rolled back (the copy stays at %s)\n",
                status, shown.c_str(), backup.c_str());
    } else {
        fprintf(stderr, "tandrel: the command gave %d and the rollback failed: the backup is %s\n",
                status, backup.c_str());
    }
    if (!session.Unlock()) {
        const std::string lock_file = path_of(session, &CzuTandrel::GetLockFilePath);
        fprintf(stderr, "tandrel: %s: the lock file could not be removed: %s\n",
                printable_path(path.as_typed(lock_file)).c_str(),
                printable(last_failure().reason).c_str());
        return status != 0 ? status : kCannotUnlock;
    }
    fprintf(stderr, "tandrel: unlocked %s\n", shown.c_str());
    return committed ? status : kCannotUnlock;
}

} // namespace tandrel::cli
