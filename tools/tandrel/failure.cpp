// Causes and exit statuses of failures: the library's own last failure where the library was
// asked, and what the system says to the tool's own few questions.
#include "tools/tandrel/failure.h"

#include <errno.h>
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

int status_of_error(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return kNoInput;
    case EACCES:
    case EPERM:
        return kNoPermission;
    case EBUSY:
    case EAGAIN:
        return kTempFail;
    default:
        return kCannotCreate; // EROFS, ENOSPC, EDQUOT, ENAMETOOLONG and the like
    }
}

std::string cause_of(int error) {
    return strerror(error);
}

int probe_read(const std::string& path) {
    errno = 0;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return errno != 0 ? errno : EIO;
    fclose(file);
    return 0;
}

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
    // The system's causes in the words of strerror, on both targets alike.
    const struct {
        int cause;
        int error;
    } kAsErrno[] = {
        {TR_CAUSE_NOT_FOUND, ENOENT},
        {TR_CAUSE_EXISTS, EEXIST},
        {TR_CAUSE_PERMISSION_DENIED, EACCES},
        {TR_CAUSE_READ_ONLY, EROFS},
        {TR_CAUSE_NO_SPACE, ENOSPC},
        {TR_CAUSE_BUSY, EBUSY},
        {TR_CAUSE_NAME_TOO_LONG, ENAMETOOLONG},
        {TR_CAUSE_TIMED_OUT, ETIMEDOUT},
        {TR_CAUSE_INPUT_OUTPUT, EIO},
        {TR_CAUSE_INVALID_ARGUMENT, EINVAL},
        {TR_CAUSE_OUT_OF_MEMORY, ENOMEM},
    };
    std::string reason;
    for (const auto& known : kAsErrno)
        if (known.cause == cause) reason = cause_of(known.error);
    if (reason.empty()) {
        // The library's sentence, without the path that it names after it.
        reason = why.text;
        const std::string tail = std::string(": ") + why.path;
        const size_t at = why.path[0] != '\0' ? reason.find(tail) : std::string::npos;
        if (at != std::string::npos) reason.erase(at);
        const size_t number = reason.find(" (system error ");
        if (number != std::string::npos) reason.erase(number);
    }
    return {cause, why.path, reason};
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
int fail(const std::string& what, int error) {
    fprintf(stderr, "tandrel: %s: %s\n", printable_path(what).c_str(), cause_of(error).c_str());
    return status_of_error(error);
}

} // namespace tandrel::cli
