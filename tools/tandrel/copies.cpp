// tandrel copies: the user's working copies, as the library sees them (the folder it really uses,
// the copies its journal records, partial files), and pruning the old ones. The library decides
// what may go: a copy that a lock file records is never pruned, nor one whose lock file cannot be
// read now, nor anything that is no copy.
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tandrel/copies.h"
#include "tools/tandrel/commands.h"
#include "tools/tandrel/failure.h"
#include "tools/tandrel/lock_report.h"
#include "tools/tandrel/terminal_text.h"
#include "tools/tandrel/time_text.h"

namespace tandrel::cli {
namespace {

// One working copy as the library's visitor reported it, copied into strings of its own so that
// the list can be sorted and printed after TRPruneCopies has returned. An empty file, lock_file or
// recorded_by means that the library gave none.
struct Shown {
    std::string path, file, lock_file, recorded_by;
    unsigned long long size;
    long long made;
    // recorded holds a TR_RECORDED_ value and action a TR_COPY_ value; partial is a plain flag.
    int recorded, partial, action;
};

// The rest of a sentence that starts with the setting's path. Any other value, TR_SETTING_NONE
// included, gives nullptr, which the caller takes as nothing to warn about.
const char* setting_refused(TRCopyFolderSetting why) {
    switch (why) {
    case TR_SETTING_NOT_WHOLE:
        return "is no path from the root";
    case TR_SETTING_NOT_A_FOLDER:
        return "names no folder";
    case TR_SETTING_OTHERS:
        return "is another user's folder";
    case TR_SETTING_OPEN:
        return "is a folder that others may write";
    default:
        return nullptr;
    }
}

// These words go into the JSON "action" field as well as the text listing, so rewording one
// changes what scripts read.
const char* action_name(int action) {
    switch (action) {
    case TR_COPY_REMOVED:
        return "pruned";
    case TR_COPY_WOULD_GO:
        return "would be pruned";
    case TR_COPY_NOT_REMOVED:
        return "could not be pruned";
    default:
        return "kept";
    }
}

// Why a copy stays, or what became of it, for a person.
std::string verdict(const Shown& copy, int prune_days) {
    // The order matters from here on: an action taken or refused outranks every reason for
    // keeping, and a partial file is explained as such before its record is looked at.
    if (copy.action != TR_COPY_KEPT) return action_name(copy.action);
    if (copy.partial) return prune_days >= 0 ? "being written, or written on another computer" : "";
    if (copy.recorded == TR_RECORDED_YES) return "recorded by " + printable(copy.recorded_by);
    if (copy.recorded == TR_RECORDED_UNCHECKED && !copy.lock_file.empty())
        return "its lock file " + printable_path(copy.lock_file) + " cannot be read now";
    // Age is a reason only when pruning was asked for: with prune_days 30 an unrecorded copy that
    // stayed is "not old enough", with -1 the verdict is empty and the caller leaves out the colon
    // too.
    return prune_days >= 0 ? "not old enough" : "";
}

} // namespace

std::string copy_folder() {
    char folder[512] = "";
    return TRGetCopyFolder(folder, sizeof folder, nullptr, 0, nullptr) ? folder : "";
}

// Warnings and errors go to standard error, so that standard output holds the listing alone.
int copies(int prune_days, bool dry_run, bool json) {
    char folder[512] = "", setting[512] = "";
    TRCopyFolderSetting why = TR_SETTING_NONE;
    if (!TRGetCopyFolder(folder, sizeof folder, setting, sizeof setting, &why)) {
        fprintf(stderr, "tandrel: no copy folder can be had for this user\n");
        return kCannotCreate;
    }
    if (const char* refused = setting_refused(why))
        fprintf(stderr, "tandrel: the copy-folder setting %s %s; the copies go to %s\n",
                printable_path(setting).c_str(), refused, printable_path(folder).c_str());

    std::vector<Shown> all;
    // The lambda captures nothing, so that it can serve as a plain callback; the vector reaches it
    // through context. text() is needed because building a std::string from a null pointer is
    // undefined.
    const auto visit = [](const TRCopyInfo* info, void* context) {
        const auto text = [](const char* s) { return s != nullptr ? std::string(s) : ""; };
        static_cast<std::vector<Shown>*>(context)->push_back(
            {info->path, text(info->file_path), text(info->lock_file_path), text(info->recorded_by),
             info->size, info->made, info->recorded, info->partial, info->action});
    };
    // Any pruning happens inside this call; what follows only reports it. On failure the entries
    // gathered so far are not printed.
    if (!TRPruneCopies(prune_days, dry_run ? 1 : 0, visit, &all)) {
        const LibraryFailure why = last_failure();
        fprintf(stderr, "tandrel: %s cannot be read: %s\n",
                printable_path(why.path.empty() ? folder : why.path).c_str(), why.reason.c_str());
        return status_of_cause(why.cause);
    }
    std::sort(all.begin(), all.end(),
              [](const Shown& a, const Shown& b) { return a.path < b.path; });

    const time_t now = time(nullptr);
    int result = 0;
    nlohmann::json out = nlohmann::json::array();
    if (!json) printf("%s\n", printable_path(folder).c_str());
    for (const Shown& copy : all) {
        // One copy that could not be removed decides the exit status, but the loop goes on and
        // reports the rest.
        if (copy.action == TR_COPY_NOT_REMOVED) result = kCannotUnlock;
        // Negative when the copy's time lies ahead of this clock: 5 seconds ahead gives -5 in the
        // JSON, while the text shows the duration of 0.
        const long long age = static_cast<long long>(now) - copy.made;
        if (json) {
            const auto or_null = [](const std::string& s) {
                return s.empty() ? nlohmann::json() : nlohmann::json(s);
            };
            out.push_back({{"path", copy.path},
                           {"size", copy.size},
                           {"made", iso_time(static_cast<time_t>(copy.made))},
                           {"age_seconds", age},
                           {"file", or_null(copy.file)},
                           {"lock_file", or_null(copy.lock_file)},
                           {"recorded_by", or_null(copy.recorded_by)},
                           {"partial", copy.partial != 0},
                           {"action", action_name(copy.action)},
                           {"pruned", copy.action == TR_COPY_REMOVED}});
            continue;
        }
        const std::string why_so = verdict(copy, prune_days);
        // The temporary strings behind these c_str() calls last until printf returns, so they must
        // stay inside this one statement.
        printf("  %s  %llu bytes, made %s ago%s%s%s%s\n", printable_path(copy.path).c_str(),
               copy.size, duration_text(age < 0 ? 0 : age).c_str(),
               copy.file.empty() ? "" : (", of " + printable_path(copy.file)).c_str(),
               copy.partial ? ", partial" : "", why_so.empty() ? "" : ": ", why_so.c_str());
    }
    if (json) print_json(out);
    return result;
}

} // namespace tandrel::cli
