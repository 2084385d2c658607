// tandrel release: removes a lock whose holder is gone, the one that a crashed session leaves
// behind. A live lock is never removed, not even with --force. This user's own left-behind lock
// is removed as it is; a foreign one, or one whose holder the folder cannot tell, only with
// --force. A recorded working copy is never lost silently: --rollback puts it back first, --keep
// deletes it and keeps the file as the crash left it, and without either the lock stays.
#include <stdio.h>

#include "tools/tandrel/commands.h"
#include "tools/tandrel/failure.h"
#include "tools/tandrel/lock_report.h"
#include "tools/tandrel/terminal_text.h"

namespace tandrel::cli {

int release(const std::string& path, const FileOptions& options, const ReleaseOptions& how) {
    enumFileType kind;
    if (path.size() > 511 || !kind_of(path, options, &kind)) return kUsageError;
    if (how.rollback && how.keep) {
        fprintf(stderr, "tandrel: --rollback and --keep exclude each other\n");
        return kUsageError;
    }
    CzuTandrel file(path.c_str(), kind, options.lock_ext.c_str());
    const std::string shown = printable(path);
    const std::string lock_path = printable(path_of(file, &CzuTandrel::GetLockFilePath));
    const LockReport lock = report_of(file);
    if (!lock.locked) {
        if (const int missing = check_exists(file, path)) return missing;
        fprintf(stderr, "tandrel: %s is not locked\n", shown.c_str());
        return 0;
    }
    const std::string holder = printable(lock.holder), time = printable(lock.time);
    if (lock.damaged && lock.state != LS_LIVE && !how.force) {
        fprintf(stderr,
                "tandrel: refused: %s is damaged (its first line: \"%s\"), so nobody can tell "
                "whose it is; --force removes it once you know that nobody edits %s\n",
                lock_path.c_str(), printable(lock.first_line).c_str(), shown.c_str());
        return kRefused;
    }
    if (lock.state == LS_LIVE) {
        fprintf(stderr, "tandrel: refused: %s is held by %s since %s, and the holder is still "
                        "there\n", shown.c_str(), holder.c_str(), time.c_str());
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
    const std::string copy = printable(lock.copy);
    if (!lock.copy.empty() && !how.rollback && !how.keep) {
        fprintf(stderr,
                "tandrel: the lock of %s records the working copy %s, so it stays:\n"
                "  --rollback  puts the working copy back over the file, then removes the lock\n"
                "  --keep      keeps the file as it is, deletes the working copy and the lock\n",
                shown.c_str(), copy.c_str());
        return kRefused;
    }

    // As its holder from here on, so that the library's own rollback, commit and unlock serve.
    if (!file.TakeOverLock(how.force)) {
        fprintf(stderr, "tandrel: %s could not be taken over: its holder may be back\n",
                lock_path.c_str());
        return kTempFail;
    }
    if (!lock.copy.empty() && how.rollback) {
        if (!file.Rollback()) {
            fprintf(stderr, "tandrel: the working copy %s could not be put back over %s; the lock "
                            "stays\n", copy.c_str(), shown.c_str());
            return kRefused; // ending this process leaves the lock as it found it
        }
        fprintf(stderr, "tandrel: put the working copy back over %s (the copy stays at %s)\n",
                shown.c_str(), copy.c_str());
    } else if (!lock.copy.empty()) {
        file.Commit();
        fprintf(stderr, "tandrel: kept %s as it is and deleted the working copy %s\n",
                shown.c_str(), copy.c_str());
    }
    if (!file.Unlock()) {
        fprintf(stderr, "tandrel: cannot remove %s: %s\n", lock_path.c_str(),
                why_not_removed(path_of(file, &CzuTandrel::GetLockFilePath)).c_str());
        return kCannotUnlock;
    }
    fprintf(stderr, "tandrel: removed %s, the lock of %s since %s\n", lock_path.c_str(),
            holder.c_str(), time.c_str());
    return 0;
}

} // namespace tandrel::cli
