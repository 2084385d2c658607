// The commands of the tandrel host. Each takes what its command line gave and returns the exit
// status. The host uses the library's public API only, as any host would.
#ifndef TANDREL_TOOLS_TANDREL_COMMANDS_H
#define TANDREL_TOOLS_TANDREL_COMMANDS_H

#include <string>
#include <vector>

#include "tandrel/tandrel.h"
#include "tools/tandrel/failure.h"

namespace tandrel::cli {

// Exit statuses, after sysexits.h where it has one; edit gives its command's own status when the
// session itself went as planned.
constexpr int kRefused = 1;        // release: not removed, and the message says what it would need
constexpr int kNotFree = 1;        // status --check: some file is locked, by anyone, oneself too
constexpr int kUsageError = 2;     // EX_USAGE is 64; 2 is what shells and getopt users expect
constexpr int kDamaged = 65;       // EX_DATAERR: a damaged lock file, whose holder nobody can tell
constexpr int kNoInput = 66;       // EX_NOINPUT: no such file or folder
constexpr int kLeftBehind = 69;    // EX_UNAVAILABLE: edit: a left-behind lock, which release clears
constexpr int kCannotCreate = 73;  // EX_CANTCREAT: the lock file or the working copy
constexpr int kCannotUnlock = 74;  // EX_IOERR: the lock file could not be removed
constexpr int kTempFail = 75;      // EX_TEMPFAIL: held by a live holder, busy, or --wait gave up
constexpr int kLockLost = 76;      // EX_PROTOCOL: edit: the lock was taken away while it ran
constexpr int kNoPermission = 77;  // EX_NOPERM: permission denied

// What release may do beyond removing this user's own lock that its holder left behind.
struct ReleaseOptions {
    bool force = false;    // also a foreign lock, or one whose holder the folder cannot tell
    bool rollback = false; // put a recorded working copy back first
    bool keep = false;     // keep the file as it is and delete a recorded working copy
    std::string rollback_from; // put this copy back first: one the journal does not record
};

// How a named file is to be guarded: --kind (or its extension) and --lock-ext.
struct FileOptions {
    std::string kind; // single, multipart, archive, or empty: from the extension
    std::string lock_ext = "lck";
};

// 0 when the guarded file exists; else the message "tandrel: FILE: not found" (or the cause
// that kept the library from looking) and its exit status.
int check_exists(const CzuTandrel& file, const std::string& path);
// Whether the guarded file exists; where it does not, why, as the library says it. Nothing is
// printed.
bool guarded_exists(const CzuTandrel& file, LibraryFailure* why);

// Whether two texts are equal when ASCII letters are compared without regard to case.
bool equal_ignoring_case(const std::string& a, const std::string& b);

// Whether a file name ends in the lock extension, ignoring letter case as Windows does.
bool has_lock_ext(const std::string& name, const FileOptions& options);

// The kind to guard path with; false (and a message) when --kind names none.
bool kind_of(const std::string& path, const FileOptions& options, enumFileType* kind);
const char* kind_name(int kind);
// Whether the library formed a lock path for file (named path); says why not when it did not.
bool has_lock_path(const CzuTandrel& file, const std::string& path);

int status(const std::vector<std::string>& files, const FileOptions& options, bool json,
           bool check);
int list(const std::string& folder, const FileOptions& options, bool json);
// prune_days < 0 only lists.
int copies(int prune_days, bool dry_run, bool json);
int whoami(bool json);
int kind(const std::vector<std::string>& extensions, bool json);


// The folder that the library's temporary copies go to; empty when there is none.
std::string copy_folder();

// The last message that the library showed, which the tool takes instead of letting it be shown.
std::string library_message();
void take_library_messages();
// wait_seconds: < 0 waits as long as it takes, 0 does not wait.
int edit(const std::string& file, const FileOptions& options, const std::string& copy,
         double wait_seconds, const std::vector<std::string>& command);
int release(const std::string& file, const FileOptions& options, const ReleaseOptions& how);
int check(const std::string& folder, bool json);

} // namespace tandrel::cli

#endif
