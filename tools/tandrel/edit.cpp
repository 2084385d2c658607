// tandrel edit: a guarded editing session. It holds the lock for the session, makes the working
// copy, runs the command, and commits when the command succeeded or rolls back when it did not.
// The backup is removed only by a commit: on every other path it stays, and is named. A session
// whose lock was taken from it while the command ran does neither: the file may hold the next
// holder's work by now.
#include <stdio.h>

#include "tools/tandrel/child.h"
#include "tools/tandrel/commands.h"
#include "tools/tandrel/folder.h"
#include "tools/tandrel/lock_report.h"
#include "tools/tandrel/terminal_text.h"

namespace tandrel::cli {

int edit(const std::string& path, const FileOptions& options, const std::string& copy,
         const std::vector<std::string>& command) {
    enumFileType kind;
    if (path.size() > 511 || copy.size() > 511 || !kind_of(path, options, &kind))
        return kUsageError;
    const std::string shown = printable(path);

    // Told here, before the session locks, so that the library has no message to show.
    {
        CzuTandrel probe(path.c_str(), kind, options.lock_ext.c_str());
        if (!has_lock_path(probe, path)) return kUsageError;
        char file[512];
        probe.GetFilePath(file);
        if (!probe.DoesFileExists(file)) {
            fprintf(stderr, "tandrel: %s does not exist\n", shown.c_str());
            return kTempFail;
        }
        const LockReport lock = report_of(probe);
        if (lock.locked) {
            const bool gone = lock.state == LS_LEFT_BEHIND;
            fprintf(stderr, "tandrel: %s is locked by %s since %s%s\n", shown.c_str(),
                    printable(lock.holder).c_str(), printable(lock.time).c_str(),
                    gone && lock.mine ? ", a lock that a crash left: `tandrel release` clears it"
                    : gone            ? ", a lock whose holder is gone"
                                      : "");
            return kTempFail;
        }
    }

    // A folder that cannot keep two computers apart is worth one warning per session; the
    // session still runs, as the user asked.
    for (const std::string& warning : judge(mount_of(folder_of(path))).warnings)
        fprintf(stderr, "tandrel: warning: %s\n", printable(warning).c_str());

    // A plain CzuTandrel, unlocked by hand: a lock that was taken away is not unlocked at all.
    CzuTandrel session(path.c_str(), kind, options.lock_ext.c_str());
    if (!session.Lock()) {
        fprintf(stderr, "tandrel: could not lock %s\n", shown.c_str());
        return kTempFail;
    }
    fprintf(stderr, "tandrel: locked %s\n", shown.c_str());
    if (!session.CreateCopy(copy.empty() ? nullptr : copy.c_str())) {
        fprintf(stderr, "tandrel: no working copy could be made; %s is left as it is\n",
                shown.c_str());
        session.Unlock();
        return kTempFail;
    }
    const std::string backup = printable(path_of(session, &CzuTandrel::GetCopyFilePath));
    fprintf(stderr, "tandrel: working copy at %s\n", backup.c_str());

    const int status = run_command(command);
    if (!session.IsLockedByMe() || !session.IsLockedByMyUsrName()) {
        fprintf(stderr,
                "tandrel: the lock of %s was taken away while the command ran: nothing is "
                "committed or rolled back, and the working copy stays at %s\n",
                shown.c_str(), backup.c_str());
        return kLockLost;
    }
    if (status == 0) {
        session.Commit();
        fprintf(stderr, "tandrel: the command succeeded: changes kept, working copy removed\n");
    } else if (session.Rollback()) {
        fprintf(stderr, "tandrel: the command gave %d: %s rolled back (the copy stays at %s)\n",
                status, shown.c_str(), backup.c_str());
    } else {
        fprintf(stderr, "tandrel: the command gave %d and the rollback failed: the backup is %s\n",
                status, backup.c_str());
    }
    if (!session.Unlock()) {
        fprintf(stderr, "tandrel: the lock file of %s could not be removed\n", shown.c_str());
        return status != 0 ? status : kCannotUnlock;
    }
    fprintf(stderr, "tandrel: unlocked %s\n", shown.c_str());
    return status;
}

} // namespace tandrel::cli
