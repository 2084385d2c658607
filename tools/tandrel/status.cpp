// tandrel status: who holds each file, since when, and which working copy the holder made.
#include <stdio.h>

#include <nlohmann/json.hpp>

#include "tools/tandrel/commands.h"
#include "tools/tandrel/lock_report.h"
#include "tools/tandrel/terminal_text.h"

namespace tandrel::cli {
namespace {

const char* state_text(enumLockState state) {
    switch (state) {
    case LS_LIVE:
        return "live: its holder is there";
    case LS_LEFT_BEHIND:
        return "left-behind: its holder ended without unlocking (`tandrel release` clears it)";
    default:
        return "unknown: this folder cannot tell whether its holder is still there";
    }
}

} // namespace

int status(const std::vector<std::string>& files, const FileOptions& options, bool json) {
    nlohmann::json all = nlohmann::json::array();
    bool any_locked = false;
    for (const std::string& path : files) {
        enumFileType kind;
        if (path.size() > 511 || !kind_of(path, options, &kind)) {
            fprintf(stderr, "tandrel: cannot guard %s\n", printable(path).c_str());
            return kUsageError;
        }
        const CzuTandrel file(path.c_str(), kind, options.lock_ext.c_str());
        if (!has_lock_path(file, path)) return kUsageError;
        const LockReport lock = report_of(file);
        const std::string lock_path = path_of(file, &CzuTandrel::GetLockFilePath);
        any_locked = any_locked || lock.locked;
        if (json) {
            nlohmann::json one = {{"file", path},
                                  {"kind", kind_name(kind)},
                                  {"lock_file", lock_path},
                                  {"locked", lock.locked},
                                  {"state", state_name(lock.state)},
                                  {"mine", lock.mine}};
            one["holder"] = lock.locked ? nlohmann::json(lock.holder) : nlohmann::json();
            one["lock_time"] = lock.locked ? nlohmann::json(lock.time) : nlohmann::json();
            one["working_copy"] = lock.copy.empty() ? nlohmann::json() : nlohmann::json(lock.copy);
            all.push_back(one);
            continue;
        }
        printf("%s\n  kind:         %s\n  lock file:    %s\n", printable(path).c_str(),
               kind_name(kind), printable(lock_path).c_str());
        if (!lock.locked) {
            printf("  locked:       no\n");
            continue;
        }
        printf("  locked:       yes, by %s%s\n  since:        %s\n  state:        %s\n"
               "  working copy: %s\n",
               printable(lock.holder).c_str(), lock.mine ? " (you, on this computer)" : "",
               printable(lock.time).c_str(), state_text(lock.state),
               lock.copy.empty() ? "none" : printable(lock.copy).c_str());
    }
    // Bytes that are no UTF-8 are replaced rather than refused; JSON escapes control characters.
    if (json)
        printf("%s\n", all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return any_locked ? 1 : 0;
}

} // namespace tandrel::cli
