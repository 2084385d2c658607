// What the lock file of a guarded file says, read through the library.
#ifndef TANDREL_TOOLS_TANDREL_LOCK_REPORT_H
#define TANDREL_TOOLS_TANDREL_LOCK_REPORT_H

#include <string>

#include "tandrel/tandrel.h"

namespace tandrel::cli {

struct LockReport {
    bool locked = false;
    bool mine = false; // the lock names this user on this computer
    enumLockState state = LS_NONE;
    std::string holder, time, copy;
};

inline const char* state_name(enumLockState state) {
    switch (state) {
    case LS_NONE:
        return "none";
    case LS_LIVE:
        return "live";
    case LS_LEFT_BEHIND:
        return "left-behind";
    default:
        return "unknown";
    }
}

inline std::string entry(const CzuTandrel& file, enumLFEntryType type) {
    char value[1024] = "";
    file.GetLockFileInfo(value, sizeof value, type);
    return value;
}

inline LockReport report_of(const CzuTandrel& file) {
    LockReport report;
    report.locked = file.IsLocked() != 0;
    if (!report.locked) return report;
    report.state = file.GetLockState();
    report.mine = file.IsLockedByMyUsrName() != 0;
    report.holder = entry(file, LF_ENTRY_USERNAME);
    report.time = entry(file, LF_ENTRY_LOCKTIME);
    report.copy = entry(file, LF_ENTRY_COPYFILE);
    if (!report.copy.empty() && report.copy[0] == ' ') report.copy.erase(0, 1);
    return report;
}

inline std::string path_of(const CzuTandrel& file, void (CzuTandrel::*accessor)(char*) const) {
    char path[512] = "";
    (file.*accessor)(path);
    return path;
}

} // namespace tandrel::cli

#endif
