// What went wrong, as a careful command-line user wants it: the library's cause and the path it
// concerns, and an exit status after sysexits.h that tells a script whether trying again can
// help.
#ifndef TANDREL_TOOLS_TANDREL_FAILURE_H
#define TANDREL_TOOLS_TANDREL_FAILURE_H

#include <stdio.h>

#include <string>
#include <system_error>

namespace tandrel::cli {

// A path of the command line, as the user typed it and from the root. The library is given the
// full path, resolved once against the current folder; messages show what the user typed.
struct TypedPath {
    explicit TypedPath(const std::string& path);
    std::string typed;
    std::string full; // typed itself when it cannot be resolved
    // A path that the library formed from full, beside it (its lock file, say), spelt the way the
    // user typed full: with the typed folder in place of the full one. Any other stays as it is.
    std::string as_typed(const std::string& derived) const;
};

// The folder part of a path (".", when it has none).
std::string folder_of(const std::string& path);

// The library's last failure on this thread (TRGetLastError), as the tool reports it: the cause,
// its path, and the library's sentence for the cause ("not found", "locked by someone else").
struct LibraryFailure {
    int cause;
    std::string path;
    std::string reason;
};
LibraryFailure last_failure();

// The exit status for a cause of the library: 66 not found, 77 permission denied, 75 busy or
// held by someone else (trying again can help), 69 left behind, 73 anything that could not be
// created (a read-only file system, a full disk, a name too long).
int status_of_cause(int cause);

// Whether stream is a terminal, where a progress line may be written over in place.
bool is_terminal(FILE* stream);

// Prints "tandrel: <what>: <reason>" to standard error and gives the status of the cause.
int fail(const std::string& what, const LibraryFailure& why);
// The same for the tool's own listing of a folder, in the system's words.
int fail(const std::string& what, const std::error_code& error);

} // namespace tandrel::cli

#endif
