// tandrel status: who holds each file, since when, and which working copy the holder made.
#include <stdio.h>

#include "tools/tandrel/commands.h"
#include "tools/tandrel/failure.h"
#include "tools/tandrel/lock_report.h"
#include "tools/tandrel/terminal_text.h"

namespace tandrel::cli {

int status(const std::vector<std::string>& files, const FileOptions& options, bool json,
           bool check) {
    nlohmann::json all = nlohmann::json::array();
    bool taken = false; // some file that a Lock would not get now
    int failed = 0;     // the first failure's status; the other files are still reported
    for (const std::string& path : files) {
        enumFileType kind;
        if (path.size() > 511 || !kind_of(path, options, &kind)) {
            fprintf(stderr, "tandrel: cannot guard %s\n", printable_path(path).c_str());
            return kUsageError;
        }
        // The library is given the path from the root; the lock file is shown as the user would
        // have typed it.
        const TypedPath typed(path);
        if (typed.full.size() > 511) {
            fprintf(stderr, "tandrel: cannot guard %s\n", printable_path(path).c_str());
            return kUsageError;
        }
        const CzuTandrel file(typed.full.c_str(), kind, options.lock_ext.c_str());
        if (!has_lock_path(file, path)) return kUsageError;
        // A file that cannot be had is reported too, in its place among the others.
        if (LibraryFailure why; !guarded_exists(file, &why)) {
            const int missing = fail(path, why);
            if (failed == 0) failed = missing;
            if (json)
                all.push_back({{"file", path},
                               {"kind", kind_name(kind)},
                               {"error", why.reason},
                               {"cause", TRCauseName(why.cause)}});
            continue;
        }
        LockReport lock = report_of(file);
        lock.lock_file = typed.as_typed(lock.lock_file);
        if (!lock.read) {
            const int unread = cannot_read(lock, lock.lock_file);
            if (failed == 0) failed = unread;
            if (json)
                all.push_back({{"file", path},
                               {"kind", kind_name(kind)},
                               {"lock_file", lock.lock_file},
                               {"error", std::string("the lock file cannot be read: ") +
                                             TRCauseText(lock.cause)},
                               {"cause", TRCauseName(lock.cause)}});
            continue;
        }
        // One's own lock counts too: another session of one's own holds it, or one that is gone
        // left it behind, and either way a Lock is refused; so does a lock file's name that no
        // file system takes.
        taken = taken || lock.locked || lock.what == TR_LOCK_TOO_LONG;
        if (json) {
            nlohmann::json one = {{"file", path}, {"kind", kind_name(kind)}};
            add_lock_json(lock, &one);
            all.push_back(one);
            continue;
        }
        printf("%s\n  kind:         %s\n", printable_path(path).c_str(), kind_name(kind));
        print_lock(lock);
    }
    if (json) print_json(all);
    if (failed != 0) return failed;
    return check && taken ? kNotFree : 0;
}

} // namespace tandrel::cli
