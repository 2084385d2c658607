// tandrel release: removes a lock whose holder is gone, the one that a crashed session leaves
// behind, and only lock files: what is none (a link, a FIFO, a folder, a damaged file) goes only
// with --force, and a file too long to be a lock file never. A live lock is never removed, not
// even with --force. This user's own left-behind lock
// is removed as it is; a foreign one, or one whose holder the folder cannot tell, only with
// --force. A recorded working copy is never lost silently: --rollback puts it back first, --keep
// deletes it and keeps the file as the crash left it, and without either the lock stays. The copy
// that a lock file names counts as the user's only when the journal records it; any other is
// never read or deleted, and --rollback-from puts back a copy that the user has checked. Several
// spellings of the lock name are refused, even with --force: none of them is the lock file that a
// Lock finds, and nothing tells which one the user means.
#include <stdio.h>

#include <filesystem>
#include <system_error>

#include "tandrel/copies.h"
#include "tools/tandrel/commands.h"
#include "tools/tandrel/failure.h"
#include "tools/tandrel/lock_report.h"
#include "tools/tandrel/terminal_text.h"

namespace tandrel::cli {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kLongestLockFile = 837; // two lines, the longest holder, one copy entry

// Something at the lock path that is no lock file of this library: removed only with --force,
// and never when it cannot be one at all. Gives the exit status, or -1 to go on as with a lock.
int refuse_what_is_no_lock(const LockReport& lock, const std::string& shown, bool force) {
    if (const char* what = not_a_lock_file(lock); what[0] != '\0') {
        if (!force) {
            fprintf(stderr, "tandrel: refused: %s is %s, not a lock file; --force removes it\n",
                    shown.c_str(), what);
            return kRefused;
        }
        std::error_code error;
        if (!fs::remove(lock.spelt, error)) {
            fprintf(stderr, "tandrel: cannot remove %s: %s\n", shown.c_str(),
                    error ? error.message().c_str() : "it is gone");
            return kCannotUnlock;
        }
        fprintf(stderr, "tandrel: removed %s, which was %s\n", shown.c_str(), what);
        return 0;
    }
    if (lock.size > kLongestLockFile) {
        fprintf(stderr,
                "tandrel: refused: %s is no lock file: it holds %s%u bytes, a lock file %u at "
                "most\n",
                shown.c_str(), lock.size >= 1000 ? "at least " : "", lock.size, kLongestLockFile);
        return kRefused;
    }
    if (lock.damaged && !force) {
        fprintf(stderr,
                "tandrel: refused: %s is damaged, its holder cannot be read; its first "
                "line is \"%s\"; --force removes it once you know that nobody edits\n",
                shown.c_str(), printable(lock.first_line).c_str());
        return kRefused;
    }
    return -1;
}

} // namespace

// The library is given the paths from the root, and messages show them as typed.
int release(const std::string& path, const FileOptions& options, const ReleaseOptions& how) {
    enumFileType kind;
    if (path.size() > 511 || !kind_of(path, options, &kind)) return kUsageError;
    if (how.rollback && how.keep) {
        fprintf(stderr, "tandrel: --rollback and --keep exclude each other\n");
        return kUsageError;
    }
    const TypedPath typed(path), typed_from(how.rollback_from);
    if (typed.full.size() > 511 || typed_from.full.size() > 511) return kUsageError;
    CzuTandrel file(typed.full.c_str(), kind, options.lock_ext.c_str());
    const std::string shown = printable_path(path);
    if (!has_lock_path(file, path)) return kUsageError;
    const std::string raw_lock_path = path_of(file, &CzuTandrel::GetLockFilePath);
    const std::string lock_path = printable_path(typed.as_typed(raw_lock_path));
    const LockReport lock = report_of(file);
    if (!lock.read) return cannot_read(lock, typed.as_typed(raw_lock_path));
    if (!lock.locked) {
        if (const int missing = check_exists(file, path)) return missing;
        if (lock.what == TR_LOCK_TOO_LONG)
            fprintf(stderr,
                    "tandrel: %s is not locked, and cannot be: the name of its lock file %s is "
                    "longer than a file system allows\n",
                    shown.c_str(), lock_path.c_str());
        else
            fprintf(stderr, "tandrel: %s is not locked\n", shown.c_str());
        return 0;
    }
    if (lock.what == TR_LOCK_SPELLINGS) {
        fprintf(stderr,
                "tandrel: refused: %s is locked by more than one lock file, whose names differ "
                "from %s only in letter case, and none of them is the one that a Lock finds: "
                "remove all of them but one yourself, once you know that their holders are gone, "
                "then release the one that is left (`tandrel list` shows each of them)\n",
                shown.c_str(), lock_path.c_str());
        return kRefused;
    }
    if (const int refused =
            refuse_what_is_no_lock(lock, printable_path(typed.as_typed(lock.spelt)), how.force);
        refused >= 0)
        return refused;
    const std::string holder = printable(lock.holder), time = since_text(lock);
    if (lock.state == LS_LIVE) {
        fprintf(stderr,
                "tandrel: refused: %s is held by %s since %s, and a session still runs there: a "
                "program of it keeps the lock, which goes when the last one ends\n",
                shown.c_str(), holder.c_str(), time.c_str());
        return kTempFail;
    }
    if (!lock.mine && !how.force) {
        fprintf(stderr,
                "tandrel: refused: %s is locked by %s since %s, not by you on this computer; "
                "--force removes it once you know that its holder is gone\n",
                shown.c_str(), holder.c_str(), time.c_str());
        return kRefused;
    }
    if (lock.state == LS_UNKNOWN && !how.force) {
        fprintf(stderr,
                "tandrel: refused: this folder cannot tell whether the holder of %s (%s since "
                "%s) is still there; --force removes it once you know that it is gone\n",
                shown.c_str(), holder.c_str(), time.c_str());
        return kRefused;
    }
    // The copy that the lock file names is only text that anyone who can write the folder
    // writes; it is the user's own backup only when the journal records it for this lock.
    const std::string copy = printable_path(lock.copy);
    const bool own_copy =
        !lock.copy.empty() && TRIsMyCopy(raw_lock_path.c_str(), kind, lock.copy.c_str()) != 0;
    const bool copy_gone =
        !lock.copy.empty() && !own_copy && last_failure().cause == TR_CAUSE_NOT_FOUND;
    if (copy_gone && how.rollback) {
        fprintf(stderr,
                "tandrel: refused: the working copy %s that the lock of %s names is gone: %s; "
                "--keep removes the lock and keeps the file as it is\n",
                copy.c_str(), shown.c_str(), last_failure().reason.c_str());
        return kNoInput;
    }
    if (!lock.copy.empty() && !own_copy && how.rollback) {
        fprintf(stderr,
                "tandrel: refused: the lock of %s names the working copy %s, which your journal "
                "does not record: it was made elsewhere, or written by someone else; look at it, "
                "then --rollback-from PATH puts it back, or --keep leaves it alone\n",
                shown.c_str(), copy.c_str());
        return kRefused;
    }
    if (!lock.copy.empty() && !how.rollback && how.rollback_from.empty() && !how.keep) {
        if (own_copy)
            fprintf(
                stderr,
                "tandrel: the lock of %s records the working copy %s, so it stays:\n"
                "  --rollback  puts the working copy back over the file, then removes the "
                "lock\n"
                "  --keep      keeps the file as it is, deletes the working copy and the lock\n",
                shown.c_str(), copy.c_str());
        else
            fprintf(stderr,
                    "tandrel: the lock of %s names the working copy %s, which your journal does "
                    "not record (it was made elsewhere, or written by someone else), so it "
                    "stays:\n"
                    "  --rollback-from PATH  puts the copy at PATH back over the file, once you "
                    "have checked it, then removes the lock\n"
                    "  --keep                keeps the file as it is and removes the lock; the "
                    "copy is left alone\n",
                    shown.c_str(), copy.c_str());
        return kRefused;
    }

    // As its holder from here on, so that the library's own rollback, commit and unlock serve.
    if (!file.TakeOverLock(how.force)) {
        const LibraryFailure why = last_failure();
        fprintf(stderr, "tandrel: %s could not be taken over: %s\n", lock_path.c_str(),
                why.cause == TR_CAUSE_LOCKED_BY_OTHER ? "its holder is back"
                                                      : printable(why.reason).c_str());
        return status_of_cause(why.cause);
    }
    if (!how.rollback_from.empty()) {
        const std::string from = printable_path(how.rollback_from);
        if (!TRRollbackFrom(&file, typed_from.full.c_str())) {
            const LibraryFailure why = last_failure();
            fprintf(stderr,
                    "tandrel: %s could not be put back over %s: %s: %s (only your own regular "
                    "files are read, never through a link); the lock stays\n",
                    from.c_str(), shown.c_str(), printable_path(why.path).c_str(),
                    printable(why.reason).c_str());
            // Ending this process leaves the lock as it found it.
            return why.cause == TR_CAUSE_PERMISSION_DENIED || why.cause == TR_CAUSE_LINK ||
                           why.cause == TR_CAUSE_NOT_REGULAR_FILE
                       ? kRefused
                       : status_of_cause(why.cause);
        }
        fprintf(stderr, "tandrel: put %s back over %s (the copy stays)\n", from.c_str(),
                shown.c_str());
    } else if (!lock.copy.empty() && how.rollback) {
        if (!file.Rollback()) {
            const LibraryFailure why = last_failure();
            fprintf(stderr,
                    "tandrel: the working copy %s could not be put back over %s: %s: %s; the "
                    "lock stays\n",
                    copy.c_str(), shown.c_str(), printable_path(why.path).c_str(),
                    printable(why.reason).c_str());
            return status_of_cause(why.cause); // ending this process leaves the lock as it was
        }
        fprintf(stderr, "tandrel: put the working copy back over %s (the copy stays at %s)\n",
                shown.c_str(), copy.c_str());
    } else if (!lock.copy.empty()) {
        // Only a copy that the object took over as its own is deleted.
        char taken[512] = "";
        file.GetCopyFilePath(taken);
        file.Commit();
        if (taken[0] != '\0')
            fprintf(stderr, "tandrel: kept %s as it is and deleted the working copy %s\n",
                    shown.c_str(), copy.c_str());
        else if (copy_gone)
            fprintf(stderr, "tandrel: kept %s as it is; the working copy %s was gone already\n",
                    shown.c_str(), copy.c_str());
        else
            fprintf(stderr,
                    "tandrel: kept %s as it is; %s, which your journal does not record, "
                    "was left alone\n",
                    shown.c_str(), copy.c_str());
    }
    if (!file.Unlock()) {
        fprintf(stderr, "tandrel: cannot remove %s: %s\n", lock_path.c_str(),
                printable(last_failure().reason).c_str());
        return kCannotUnlock;
    }
    fprintf(stderr, "tandrel: removed %s, the lock of %s since %s\n", lock_path.c_str(),
            holder.c_str(), time.c_str());
    return 0;
}

} // namespace tandrel::cli
