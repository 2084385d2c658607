// The tool's few direct questions to the system. What went wrong, as a careful command-line user
// wants it: the cause in the system's own words, and an exit status after sysexits.h that tells a
// script whether trying again can help.
#ifndef TANDREL_TOOLS_TANDREL_FAILURE_H
#define TANDREL_TOOLS_TANDREL_FAILURE_H

#include <stdio.h>

#include <string>

namespace tandrel::cli {

// The exit status for a failure with this errno value: 66 no such file, 77 permission denied,
// 73 cannot create (a read-only file system, a full disk), 75 busy (a sharing violation).
int status_of_error(int error);

// The system's text for an errno value, "No such file or directory".
std::string cause_of(int error);

// errno of opening path for reading, 0 when it opens.
int probe_read(const std::string& path);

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
// its path, and the reason in the words the tool has always used for the system's causes ("No
// such file or directory", as strerror says it), the library's own sentence for its own causes.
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

// Prints "tandrel: <what>: <cause>" to standard error and gives the status of error.
int fail(const std::string& what, int error);

} // namespace tandrel::cli

#endif
