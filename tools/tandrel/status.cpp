// tandrel status: who holds each file, since when, and which working copy the holder made.
#include <errno.h>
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
        if (const int error = missing_error(file)) {
            const int missing = fail(path, error);
            if (failed == 0) failed = missing;
            if (json)
                all.push_back({{"file", path},
                               {"kind", kind_name(kind)},
                               {"error", error == ENOENT ? "not found" : cause_of(error)}});
            continue;
        }
        LockReport lock = report_of(file);
        lock.lock_file = typed.as_typed(lock.lock_file);
        if (!lock.read) {
            fprintf(stderr, "tandrel: %s: the lock file cannot be read\n",
                    printable_path(lock.lock_file).c_str());
            if (failed == 0) failed = kNoInput;
            if (json)
                all.push_back({{"file", path},
                               {"kind", kind_name(kind)},
                               {"lock_file", lock.lock_file},
                               {"error", "the lock file cannot be read"}});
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
