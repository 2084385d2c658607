// Reading a lock through the library, and showing it.
#include "tools/tandrel/lock_report.h"

#include <stdio.h>

#include "tools/tandrel/failure.h"
#include "tools/tandrel/terminal_text.h"
#include "tools/tandrel/time_text.h"

namespace tandrel::cli {
namespace {

// JSON null stands for a text that is not there, so that readers need not treat "" as a special
// value.
nlohmann::json text_or_null(const std::string& text) {
    return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

// What lies at the lock path when it is no lock file; "" otherwise.
const char* no_lock_file_name(int what) {
    switch (what) {
    case TR_LOCK_LINK:
        return "a link";
    case TR_LOCK_FOLDER:
        return "a folder";
    case TR_LOCK_OTHER:
        return "a FIFO or device";
    default:
        return "";
    }
}

const char* what_name(int what) {
    switch (what) {
    case TR_LOCK_NONE:
        return "none";
    case TR_LOCK_FILE:
        return "a lock file";
    case TR_LOCK_DAMAGED:
        return "a damaged lock file";
    case TR_LOCK_SPELLINGS:
        return "several spellings";
    case TR_LOCK_TOO_LONG:
        return "a name too long";
    // The kinds that are no lock file take their names from the function above, so the JSON and
    // the text output use the same words.
    default:
        return no_lock_file_name(what);
    }
}

} // namespace

const char* not_a_lock_file(const LockReport& lock) {
    return no_lock_file_name(lock.what);
}

// Gives a report in every case. The caller must look at read, and pass an unreadable one to
// cannot_read(), before trusting the rest.
LockReport report_of_lock_file(const std::string& lock_file) {
    LockReport report;
    report.lock_file = lock_file;
    TRLockInfo info;
    report.read = TRReadLockFile(lock_file.c_str(), &info) != 0;
    report.cause = info.cause;
    report.what = info.what;
    report.spelt = info.spelt[0] != '\0' ? info.spelt : lock_file;
    // Defined by exclusion: a link, a folder, a damaged file or several spellings all count as
    // locked, not just a proper lock file.
    report.locked = report.what != TR_LOCK_NONE && report.what != TR_LOCK_TOO_LONG;
    // Without a lock the remaining fields keep their defaults: state LS_NONE, here -1, not dated,
    // empty texts.
    if (!report.locked) return report;
    report.state = static_cast<enumLockState>(info.state);
    report.size = info.size;
    report.here = info.held_here;
    report.holder = info.holder;
    report.time = info.lock_time;
    report.copy = info.copy_path;
    report.user = info.user;
    report.computer = info.computer;
    // since means something only when dated is true; made_from 0 says that no time of making is
    // known.
    report.dated = info.made_from != 0;
    report.since = info.made;
    report.dated_from = info.made_from == 1 ? "birth" : info.made_from == 2 ? "change" : "";
    // Judged by the texts alone, not by what. A link or folder with no holder text is marked
    // damaged too, which is why print_lock() tests for those first.
    report.damaged = report.holder.empty() || report.time.empty();
    if (report.damaged) report.first_line = info.first_line;
    // The holder's name alone: this user on a computer whose name matches this one's.
    static const CzuSysUtil me;
    // The whole holder text must equal this user's own lock name. An empty holder is never mine.
    report.mine = !report.holder.empty() && report.holder == me.GetUsrName();
    return report;
}

// Only prints and translates the cause; the caller decides whether to stop with the status or, as
// `tandrel list` does, go on to the next lock.
int cannot_read(const LockReport& lock, const std::string& shown_lock) {
    fprintf(stderr, "tandrel: %s: the lock file cannot be read: %s\n",
            printable_path(shown_lock).c_str(), TRCauseText(lock.cause));
    return status_of_cause(lock.cause);
}

LockReport report_of(const CzuTandrel& file) {
    return report_of_lock_file(path_of(file, &CzuTandrel::GetLockFilePath));
}

// Sets its keys on the object passed in and leaves others there, such as the "files" that `tandrel
// list` puts in first.
void add_lock_json(const LockReport& lock, nlohmann::json* out) {
    nlohmann::json& one = *out;
    one["lock_file"] = lock.lock_file;
    one["lock_file_is"] = what_name(lock.what);
    one["locked"] = lock.locked;
    one["state"] = state_name(lock.state);
    one["mine"] = lock.mine;
    // Three-valued: here 1 gives true, 0 gives false, and -1 or no lock gives null.
    one["this_computer"] =
        lock.locked && lock.here >= 0 ? nlohmann::json(lock.here == 1) : nlohmann::json();
    one["damaged"] = lock.damaged;
    // Null here means no lock. A lock file that names no holder gives "" instead, unlike
    // holder_computer, where an empty text also becomes null.
    one["holder"] = lock.locked ? nlohmann::json(lock.holder) : nlohmann::json();
    one["holder_user"] = lock.locked ? nlohmann::json(lock.user) : nlohmann::json();
    one["holder_computer"] = text_or_null(lock.computer);
    one["lock_time"] = lock.locked ? nlohmann::json(lock.time) : nlohmann::json();
    one["locked_at"] = lock.dated ? nlohmann::json(utc_time(lock.since)) : nlohmann::json();
    one["locked_at_from"] = text_or_null(lock.dated_from);
    one["working_copy"] = text_or_null(lock.copy);
    if (lock.damaged) one["first_line"] = lock.first_line;
}

std::string whose(const LockReport& lock) {
    // The name must match before here is considered, so another user's lock on this computer gets
    // no remark.
    if (!lock.mine) return "";
    if (lock.here == 1) return " (you, on this computer)";
    return lock.here == 0 ? " (your user name and a computer name that matches this one in its "
                            "first 15 characters; held from another computer)"
                          : " (your user name and a computer name that matches this one in its "
                            "first 15 characters)";
}

std::string since_text(const LockReport& lock) {
    // The time is text out of the lock file, so it is escaped for the terminal; utc_time() formats
    // a number and needs no escaping.
    const std::string clock = printable(lock.time) + " by the holder's clock";
    return lock.dated ? utc_time(lock.since) + " (" + clock + ")" : clock;
}

std::string holder_text(const LockReport& lock) {
    return printable(lock.holder) + " since " + since_text(lock);
}

// The cases run from the least to the most ordinary, and each returns. Only a lock file with both
// a holder and a time reaches the last printf, which shows them.
void print_lock(const LockReport& lock) {
    printf("  lock file:    %s\n", printable_path(lock.lock_file).c_str());
    if (lock.what == TR_LOCK_TOO_LONG) {
        printf("  locked:       no, and it cannot be: the lock file's name is longer than a file "
               "system allows\n");
        return;
    }
    if (!lock.locked) {
        printf("  locked:       no\n");
        return;
    }
    // Comes before the holder is shown, since with several lock files no single holder can be
    // named.
    if (lock.what == TR_LOCK_SPELLINGS) {
        printf("  locked:       yes, by more than one lock file, whose names differ from this one "
               "only in letter case\n"
               "  state:        %s\n"
               "  to clear it:  remove all of them but one yourself, once you know that their "
               "holders are gone (`tandrel list` shows each); `tandrel release` cannot tell which "
               "one is meant\n",
               state_name(lock.state));
        return;
    }
    // An empty name means that what lies there is not one of the foreign kinds, and the checks go
    // on.
    if (const char* what = not_a_lock_file(lock); what[0] != '\0') {
        printf("  locked:       yes, by %s, which is no lock file\n"
               "  state:        %s\n"
               "  to clear it:  `tandrel release --force`, once you know that nobody edits\n",
               what, state_name(lock.state));
        return;
    }
    if (lock.damaged) {
        printf("  locked:       yes, by a damaged lock file; its first line: \"%s\"\n"
               "  state:        %s\n"
               "  to clear it:  `tandrel release --force`, once you know that nobody edits\n",
               printable(lock.first_line).c_str(), state_name(lock.state));
        return;
    }
    // Any state other than live or left-behind is worded as unknown, so a new state would read so
    // until it gets its own text.
    const char* state = lock.state == LS_LIVE ? "live: its holder is there"
                        : lock.state == LS_LEFT_BEHIND
                            ? "left-behind: its holder ended without unlocking (`tandrel "
                              "release` clears it)"
                            : "unknown: this folder cannot tell whether its holder is still there";
    printf("  locked:       yes, by %s%s\n  since:        %s\n  state:        %s\n"
           "  working copy: %s\n",
           printable(lock.holder).c_str(), whose(lock).c_str(), since_text(lock).c_str(), state,
           lock.copy.empty() ? "none" : printable_path(lock.copy).c_str());
}

void print_json(const nlohmann::json& value) {
    printf("%s\n", value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

} // namespace tandrel::cli
