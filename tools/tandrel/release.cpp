// tandrel release: removes a lock that names this user on this computer, the one that a crashed
// session leaves behind. Anyone else's lock is refused. The working copy it records stays.
#include <stdio.h>

#include <filesystem>
#include <system_error>

#include "tools/tandrel/commands.h"
#include "tools/tandrel/lock_report.h"
#include "tools/tandrel/terminal_text.h"

namespace tandrel::cli {

int release(const std::string& path, const FileOptions& options) {
    enumFileType kind;
    if (path.size() > 511 || !kind_of(path, options, &kind)) return kUsageError;
    const CzuTandrel file(path.c_str(), kind, options.lock_ext.c_str());
    const std::string lock_path = path_of(file, &CzuTandrel::GetLockFilePath);
    const LockReport lock = report_of(file);
    if (!lock.locked) {
        fprintf(stderr, "tandrel: %s is not locked\n", printable(path).c_str());
        return 0;
    }
    if (!lock.mine) {
        fprintf(stderr, "tandrel: refused: %s is locked by %s since %s\n", printable(path).c_str(),
                printable(lock.holder).c_str(), printable(lock.time).c_str());
        return 1;
    }
    // The library gives the lock file's path and whose it is; the deletion is ours. On Windows a
    // lock file that a live session holds open cannot be deleted, and is reported, not forced.
    std::error_code error;
    if (!std::filesystem::remove(lock_path, error)) {
        fprintf(stderr, "tandrel: cannot remove %s: %s\n", printable(lock_path).c_str(),
                error ? error.message().c_str() : "it is gone already");
        return 1;
    }
    fprintf(stderr, "tandrel: removed %s, the lock of %s since %s\n", printable(lock_path).c_str(),
            printable(lock.holder).c_str(), printable(lock.time).c_str());
    if (!lock.copy.empty())
        fprintf(stderr, "tandrel: its working copy stays in place: %s\n",
                printable(lock.copy).c_str());
    return 0;
}

} // namespace tandrel::cli
