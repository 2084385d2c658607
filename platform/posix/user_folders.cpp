// The user's own folders on POSIX (the default copy folder below ~/.config/halvex, and folders
// for the user alone), who may change what lies at a path, and full paths.
#include "platform/backend.h"

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/posix/case_resolution.h"
#include "platform/posix/failure.h"
#include "platform/posix/libc_calls.h"

namespace tandrel::platform::backend {
namespace {

using posix::failed;
using posix::failed_as;
using posix::on_found_name;
using posix::ResolvedPath;

// Writable by its group counts as open only for a group other than the user's own: with the
// umask 002 of user-private groups every folder the user makes is writable by a group that holds
// the user alone.
Ownership judge(const struct stat& st) {
    if (st.st_uid != geteuid()) return Ownership::kOthers;
    // A link's own mode means nothing: only its owner can change it.
    if (S_ISLNK(st.st_mode)) return Ownership::kOwn;
    const bool open =
        (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != getegid());
    return open ? Ownership::kOpen : Ownership::kOwn;
}

} // namespace

// ~/.config/halvex/copies, where the settings library keeps its own default; only the user may
// enter the folders that it makes.
uint32_t user_copy_folder(char* out, uint32_t capacity) {
    char scratch[4096];
    struct passwd entry;
    struct passwd* found = nullptr;
    if (out == nullptr) return failed_as(Cause::kInvalidArgument, 0u, nullptr);
    int error = 0;
    {
        const std::lock_guard<ProcessLock> inside(posix::g_libc_calls);
        error = getpwuid_r(geteuid(), &entry, scratch, sizeof scratch, &found);
        if (error != 0) found = nullptr;
    }
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return error != 0 ? failed(0u, nullptr, error) : failed_as(Cause::kNotFound, 0u, nullptr);
    const int length = snprintf(out, capacity, "%s/.config/halvex/copies", found->pw_dir);
    if (length <= 0 || static_cast<uint32_t>(length) >= capacity)
        return failed_as(Cause::kNameTooLong, 0u, found->pw_dir);
    // Each missing folder on the way, below the home folder.
    for (char* at = strchr(out + strlen(found->pw_dir) + 1, '/'); at != nullptr;
         at = strchr(at + 1, '/')) {
        *at = '\0';
        const bool made = mkdir(out, 0700) == 0 || errno == EEXIST;
        if (!made) failed(0, out);
        *at = '/';
        if (!made) return 0;
    }
    if (mkdir(out, 0700) != 0 && errno != EEXIST) return failed(0u, out);
    struct stat st;
    if (stat(out, &st) != 0) return failed(0u, out);
    return S_ISDIR(st.st_mode) ? static_cast<uint32_t>(length)
                               : failed_as(Cause::kNotFound, 0u, out, ENOTDIR);
}

int private_folder(const char* path) {
    if (path == nullptr) return failed_as(Cause::kInvalidArgument, 0, path);
    const ResolvedPath folder(path);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return failed(0, path);
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) return failed(0, path);
    if (S_ISLNK(st.st_mode)) return failed_as(Cause::kLink, 0, path);
    if (!S_ISDIR(st.st_mode)) return failed_as(Cause::kNotFound, 0, path, ENOTDIR);
    // Another user's folder, or one that others may change: not a place of the user's own.
    return judge(st) == Ownership::kOwn ? 1 : failed_as(Cause::kPermissionDenied, 0, path);
}

Ownership ownership(const char* path, int follow) {
    struct stat st;
    if (path == nullptr || !on_found_name(path, [&](const char* p) {
            return (follow ? stat(p, &st) : lstat(p, &st)) == 0;
        }))
        return Ownership::kNone;
    return judge(st);
}

// The folder part goes through realpath, the last component stays as given: it may be a name
// still to be made, or a link that the caller must not see through.
uint32_t full_path(const char* path, char* out, uint32_t capacity) {
    if (path == nullptr || out == nullptr || path[0] == '\0')
        return failed_as(Cause::kInvalidArgument, 0u, path);
    const char* slash = strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    char folder[PATH_MAX];
    if (slash == nullptr) {
        memcpy(folder, ".", 2);
    } else {
        const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
        if (length >= sizeof folder) return failed_as(Cause::kNameTooLong, 0u, path);
        memcpy(folder, path, length);
        folder[length] = '\0';
    }
    const bool whole_is_folder =
        name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
    char resolved[PATH_MAX];
    if (realpath(ResolvedPath(whole_is_folder ? path : folder).c_str(), resolved) == nullptr)
        return failed(0u, whole_is_folder ? path : folder);
    const bool root = strcmp(resolved, "/") == 0;
    const int length = whole_is_folder
                           ? snprintf(out, capacity, "%s", resolved)
                           : snprintf(out, capacity, "%s%s%s", resolved, root ? "" : "/", name);
    if (length <= 0 || static_cast<uint32_t>(length) >= capacity) {
        out[0] = '\0';
        return failed_as(Cause::kNameTooLong, 0u, path);
    }
    return static_cast<uint32_t>(length);
}

} // namespace tandrel::platform::backend

namespace tandrel::platform::backend {

uint32_t absolute_path(const char* path, char* out, uint32_t capacity) {
    if (path == nullptr || out == nullptr || capacity == 0)
        return failed_as(Cause::kInvalidArgument, 0u, path);
    out[0] = '\0';
    if (path[0] == '\0') return failed_as(Cause::kInvalidArgument, 0u, path);
    char here[PATH_MAX] = "";
    if (path[0] != '/') {
        if (getcwd(here, sizeof here) == nullptr) return failed(0u, path);
        while (path[0] == '.' && path[1] == '/') {
            path += 2;
            while (path[0] == '/')
                ++path;
        }
        if (strcmp(path, ".") == 0) path = "";
    }
    const bool root = strcmp(here, "/") == 0;
    const char* joint = here[0] == '\0' || root || path[0] == '\0' ? "" : "/";
    const int length = snprintf(out, capacity, "%s%s%s", here, joint, path);
    if (length <= 0 || static_cast<uint32_t>(length) >= capacity) {
        out[0] = '\0';
        return failed_as(Cause::kNameTooLong, 0u, path);
    }
    return static_cast<uint32_t>(length);
}

} // namespace tandrel::platform::backend
