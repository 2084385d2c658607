// The commands of the tandrel host. Each takes what its command line gave and returns the exit
// status. The host uses the library's public API only, as any host would.
#ifndef TANDREL_TOOLS_TANDREL_COMMANDS_H
#define TANDREL_TOOLS_TANDREL_COMMANDS_H

#include <string>
#include <vector>

#include "tandrel/tandrel.h"

namespace tandrel::cli {

constexpr int kUsageError = 2;
constexpr int kTempFail = 75; // EX_TEMPFAIL: the lock is held elsewhere, or no backup was made

// How a named file is to be guarded: --kind (or its extension) and --lock-ext.
struct FileOptions {
    std::string kind; // single, multipart, archive, or empty: from the extension
    std::string lock_ext = "lck";
};

// The kind to guard path with; false (and a message) when --kind names none.
bool kind_of(const std::string& path, const FileOptions& options, enumFileType* kind);
const char* kind_name(int kind);

int status(const std::vector<std::string>& files, const FileOptions& options, bool json);
int whoami(bool json);
int kind(const std::vector<std::string>& extensions);
int edit(const std::string& file, const FileOptions& options, const std::string& copy,
         const std::vector<std::string>& command);
int release(const std::string& file, const FileOptions& options);
int check(const std::string& folder, bool json);

} // namespace tandrel::cli

#endif
