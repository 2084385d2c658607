// The commands of the tandrel host. Each takes what its command line gave and returns the exit
// status. The host uses the library's public API only, as any host would.
#ifndef TANDREL_TOOLS_TANDREL_COMMANDS_H
#define TANDREL_TOOLS_TANDREL_COMMANDS_H

#include <string>
#include <vector>

#include "tandrel/tandrel.h"

namespace tandrel::cli {

// Exit statuses; edit gives its command's own status when the session itself went as planned.
constexpr int kRefused = 1; // release: not removed, and the message says what it would need
constexpr int kUsageError = 2;
constexpr int kCannotUnlock = 74; // EX_IOERR: the lock file could not be removed
constexpr int kTempFail = 75;     // EX_TEMPFAIL: the lock is held elsewhere, or no backup was made
constexpr int kLockLost = 76;     // edit: the lock was taken away while the command ran

// What release may do beyond removing this user's own lock that its holder left behind.
struct ReleaseOptions {
    bool force = false;    // also a foreign lock, or one whose holder the folder cannot tell
    bool rollback = false; // put a recorded working copy back first
    bool keep = false;     // keep the file as it is and delete a recorded working copy
};

// How a named file is to be guarded: --kind (or its extension) and --lock-ext.
struct FileOptions {
    std::string kind; // single, multipart, archive, or empty: from the extension
    std::string lock_ext = "lck";
};

// The kind to guard path with; false (and a message) when --kind names none.
bool kind_of(const std::string& path, const FileOptions& options, enumFileType* kind);
const char* kind_name(int kind);
// Whether the library formed a lock path for file (named path); says why not when it did not.
bool has_lock_path(const CzuTandrel& file, const std::string& path);

int status(const std::vector<std::string>& files, const FileOptions& options, bool json);
int whoami(bool json);
int kind(const std::vector<std::string>& extensions);
int edit(const std::string& file, const FileOptions& options, const std::string& copy,
         const std::vector<std::string>& command);
int release(const std::string& file, const FileOptions& options, const ReleaseOptions& how);
int check(const std::string& folder, bool json);

} // namespace tandrel::cli

#endif
