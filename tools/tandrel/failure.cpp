// Causes and exit statuses of failures: the library's last failure, and the one question that the
// tool asks the system itself (the names in a folder).
#include "tools/tandrel/failure.h"

#include <stdio.h>
#include <string.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tandrel/failure.h"
#include "tools/tandrel/commands.h"
#include "tools/tandrel/terminal_text.h"

namespace tandrel::cli {
namespace {

#if defined(_WIN32)
int terminal(FILE* stream) {
    return _isatty(_fileno(stream));
}
// As GetFullPathName, in the code page that the library's paths are in: a drive-relative D:file
// takes that drive's current folder, and every separator becomes a backslash.
std::string from_root(const std::string& path) {
    char full[1024];
    return _fullpath(full, path.c_str(), sizeof full) != nullptr ? std::string(full) : path;
}
// Where a typed path's folder ends: a separator of either kind, or a drive's colon.
constexpr const char* kFolderEnds = "/\\:";
#else
int terminal(FILE* stream) {
    return isatty(fileno(stream));
}
// The current folder and the path; ".." stays for the system, which alone knows where a link
// before it leads.
std::string from_root(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr) return path;
    std::string rest = path;
    while (rest.compare(0, 2, "./") == 0)
        rest.erase(0, rest.find_first_not_of('/', 2) == std::string::npos
                          ? rest.size()
                          : rest.find_first_not_of('/', 2));
    if (rest == ".") rest.clear();
    const std::string folder = here;
    if (rest.empty()) return folder;
    return folder == "/" ? "/" + rest : folder + "/" + rest;
}
constexpr const char* kFolderEnds = "/";
#endif

} // namespace

TypedPath::TypedPath(const std::string& path)
    : typed(path), full(path.empty() ? path : from_root(path)) {}

std::string TypedPath::as_typed(const std::string& derived) const {
    if (derived == full) return typed;
    const size_t full_end = full.find_last_of(kFolderEnds);
    const size_t typed_end = typed.find_last_of(kFolderEnds);
    if (full_end == std::string::npos || derived.size() <= full_end + 1 ||
        derived.compare(0, full_end + 1, full, 0, full_end + 1) != 0 ||
        derived.find_first_of(kFolderEnds, full_end + 1) != std::string::npos)
        return derived;
    const std::string folder = typed_end == std::string::npos ? "" : typed.substr(0, typed_end + 1);
    return folder + derived.substr(full_end + 1);
}

std::string folder_of(const std::string& path) {
    const size_t end = path.find_last_of("/\\");
    if (end == std::string::npos) return ".";
    return end == 0 ? path.substr(0, 1) : path.substr(0, end);
}

LibraryFailure last_failure() {
    TRFailure why;
    const int cause = TRGetLastError(&why);
    return {cause, why.path, TRCauseText(cause)};
}

int status_of_cause(int cause) {
    switch (cause) {
    case TR_CAUSE_NOT_FOUND:
        return kNoInput;
    case TR_CAUSE_PERMISSION_DENIED:
        return kNoPermission;
    case TR_CAUSE_BUSY:
    case TR_CAUSE_TIMED_OUT:
    case TR_CAUSE_UNAVAILABLE:
    case TR_CAUSE_LOCKED_BY_OTHER:
    case TR_CAUSE_LOCK_MUTEX_TIMED_OUT:
    case TR_CAUSE_COPY_MUTEX_TIMED_OUT:
        return kTempFail;
    case TR_CAUSE_LEFT_BEHIND:
        return kLeftBehind;
    default:
        return kCannotCreate;
    }
}

bool is_terminal(FILE* stream) {
    return terminal(stream) != 0;
}

// What failed starts with a path, and is shown as one.
int fail(const std::string& what, const LibraryFailure& why) {
    fprintf(stderr, "tandrel: %s: %s\n", printable_path(what).c_str(), why.reason.c_str());
    return status_of_cause(why.cause);
}

int fail(const std::string& what, const std::error_code& error) {
    // The portable condition's words, which are the same on both systems.
    fprintf(stderr, "tandrel: %s: %s\n", printable_path(what).c_str(),
            error.default_error_condition().message().c_str());
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        return kNoInput;
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted
               ? kNoPermission
               : kCannotCreate;
}

} // namespace tandrel::cli
