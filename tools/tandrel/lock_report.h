// What the lock file of a guarded file says, read through the library, and how the tool shows it.
#ifndef TANDREL_TOOLS_TANDREL_LOCK_REPORT_H
#define TANDREL_TOOLS_TANDREL_LOCK_REPORT_H

#include <time.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tandrel/tandrel.h"
#include "tools/tandrel/state_name.h"

namespace tandrel::cli {

struct LockReport {
    int what = TR_LOCK_NONE; // what lies at the lock path, as TRReadLockFile tells it
    bool read = true;        // TRReadLockFile could say what lies there
    int cause = 0;           // why not (TR_CAUSE_*)
    std::string spelt;       // the lock path as its folder spells what lies there
    unsigned size = 0;       // bytes of it read, up to 1000
    // Something stands at the lock path, a lock file or anything else, so that a Lock is refused.
    bool locked = false;
    bool mine = false;    // the lock names this user and this computer's name (15 characters of it)
    int here = -1;        // held through this computer: 1, from another: 0, cannot tell: -1
    bool damaged = false; // a lock file without a holder or a time: nobody can tell whose it is
    enumLockState state = LS_NONE;
    std::string lock_file;
    std::string holder, time, copy;
    std::string user, computer; // the holder's two parts, around its last "$"
    // When the lock file was made, as its file system records it (TRGetLockFileMade): the one
    // moment that every reader in every zone agrees on. time stays the holder's wall clock.
    bool dated = false;
    long long since = 0;         // seconds since 1970, UTC
    const char* dated_from = ""; // "birth" or "change": which of the file's times tells it
    std::string first_line;      // the lock file's raw first line, shown for a damaged one
};

// What lies at the lock path, when it is no lock file: "a link", "a folder", "a FIFO or other
// file that is none"...; "" for a lock file (damaged or not) and for nothing.
const char* not_a_lock_file(const LockReport& lock);

// "tandrel: LOCK: the lock file cannot be read: CAUSE" for a lock file that TRReadLockFile could
// not read, shown as shown_lock; gives the status of its cause.
int cannot_read(const LockReport& lock, const std::string& shown_lock);

// The lock file at its own path, read once through the library.
LockReport report_of_lock_file(const std::string& lock_file);
LockReport report_of(const CzuTandrel& file);

// The lock's fields as JSON: lock_file, lock_file_is (what lies there: "none", "a lock file",
// "a damaged lock file", "a link", "a folder", "a FIFO or device", "several spellings", "a name
// too long"), locked, state, mine, this_computer (true, false or null
// for cannot tell), damaged, holder (as the file says it), holder_user, holder_computer,
// lock_time (the file's text: the holder's clock), locked_at (the lock file's making in ISO 8601,
// UTC) and locked_at_from (which of the file's times gave it), working_copy; first_line for a
// damaged one.
void add_lock_json(const LockReport& lock, nlohmann::json* out);

// The lock's lines of `status` and `list`, each indented by two blanks.
void print_lock(const LockReport& lock);

// Who the lock's holder is to this user: " (you, on this computer)" only where the library can
// tell that its holder is here; else, for a holder of this user's name, what the name alone
// tells; "" for anyone else.
std::string whose(const LockReport& lock);

// "bob$PC2 since 2023-11-02T07:00:00Z (Thu Nov  2 08:00:00 2023 by the holder's clock)", or
// without a known making "bob$PC2 since Thu Nov  2 08:00:00 2023 by the holder's clock", escaped
// for the terminal.
std::string holder_text(const LockReport& lock);
// What holder_text says after "since".
std::string since_text(const LockReport& lock);

// JSON as the tool prints it: bytes that are no UTF-8 are replaced rather than refused, and
// control characters are escaped.
void print_json(const nlohmann::json& value);

inline std::string path_of(const CzuTandrel& file, void (CzuTandrel::*accessor)(char*) const) {
    char path[512] = "";
    (file.*accessor)(path);
    return path;
}

} // namespace tandrel::cli

#endif
