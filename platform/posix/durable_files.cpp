// Durable file steps on POSIX: exclusive, flushed copies; renames that never replace and renames
// that replace in one step; flushing folders, so that a name survives a power cut as its data
// does; and what the copies need to know of the files around them.
#include "platform/backend.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/case_resolution.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/failure.h"

namespace tandrel::platform::backend {
namespace {

using posix::failed;
using posix::failed_as;
using posix::on_found_name;
using posix::open_retrying;
using posix::ResolvedPath;

// Records why for path, and gives the outcome that error stands for.
Outcome failure(int error, const char* path) {
    backend::fail(error, path);
    if (error == EEXIST) return Outcome::kExists;
    if (error == ENOSPC || error == EDQUOT) return Outcome::kNoRoom;
    if (error == EBUSY || error == ETXTBSY) return Outcome::kBusy;
    return Outcome::kFailed;
}

// A file system that cannot flush a folder or a file of this kind says EINVAL; there is nothing
// more to be had from it.
bool synced(int fd) {
    return fsync(fd) == 0 || errno == EINVAL;
}

} // namespace

Outcome copy_new(const char* source, const char* target, const FileInfo* like) {
    if (source == nullptr || target == nullptr)
        return failed_as(Cause::kInvalidArgument, Outcome::kFailed, target);
    struct stat from;
    const int in = posix::open_source(source, &from);
    if (in < 0) return Outcome::kFailed; // open_source said why
    // Nobody but us can open it until it is complete and has its final mode.
    const ResolvedPath target_path(target);
    const int out = open_retrying(target_path.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        const Outcome outcome = failure(errno, target);
        close(in);
        return outcome;
    }
    bool ok = posix::copy_contents(in, out);
    int error = errno;
    if (ok) {
        mode_t mode = from.st_mode & 07777;
        if (like != nullptr && like->regular) {
            // Only a privileged process may give a file away; the mode is kept all the same.
            const int given = fchown(out, like->owner, like->group);
            (void)given;
            mode = like->mode & 07777;
        }
        const struct timespec times[2] = {from.st_atim, from.st_mtim};
        ok = fchmod(out, mode) == 0 && futimens(out, times) == 0 && synced(out);
        error = errno;
    }
    if (close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    close(in);
    if (ok) return Outcome::kDone;
    unlink(target_path.c_str());
    return failure(error, target) == Outcome::kNoRoom ? Outcome::kNoRoom : Outcome::kFailed;
}

Outcome rename_new(const char* from, const char* to) {
    if (from == nullptr || to == nullptr)
        return failed_as(Cause::kInvalidArgument, Outcome::kFailed, to);
    const ResolvedPath target(to);
    if (renameat2(AT_FDCWD, from, AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return Outcome::kDone;
    if (errno != EINVAL && errno != ENOSYS) return failure(errno, to);
    // A file system that cannot rename without replacing can still link a second name, which
    // fails when the name is taken.
    if (link(from, target.c_str()) != 0) return failure(errno, to);
    unlink(from);
    return Outcome::kDone;
}

Outcome replace_file(const char* replacement, const char* target) {
    if (replacement == nullptr || target == nullptr)
        return failed_as(Cause::kInvalidArgument, Outcome::kFailed, target);
    return rename(replacement, ResolvedPath(target).c_str()) == 0 ? Outcome::kDone
                                                                  : failure(errno, target);
}

int file_info(const char* path, FileInfo* info) {
    struct stat st;
    if (path == nullptr || info == nullptr) return failed_as(Cause::kInvalidArgument, 0, path);
    if (!on_found_name(path, [&](const char* p) { return lstat(p, &st) == 0; }))
        return failed(0, path);
    info->regular = S_ISREG(st.st_mode);
    info->size = static_cast<uint64_t>(st.st_size);
    info->modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    info->volume = static_cast<uint64_t>(st.st_dev);
    info->index = static_cast<uint64_t>(st.st_ino);
    info->mode = static_cast<uint32_t>(st.st_mode & 07777);
    info->owner = static_cast<uint32_t>(st.st_uid);
    info->group = static_cast<uint32_t>(st.st_gid);
    info->changed = static_cast<int64_t>(st.st_ctim.tv_sec);
    return 1;
}

int flush_folder(const char* folder) {
    if (folder == nullptr) return failed_as(Cause::kInvalidArgument, 0, folder);
    const int fd =
        open_retrying(ResolvedPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return failed(0, folder);
    const bool ok = synced(fd);
    const int error = errno;
    close(fd);
    return ok ? 1 : failed(0, folder, error);
}

int flush_file(HANDLE file) {
    if (file == nullptr) return failed_as(Cause::kInvalidArgument, 0, nullptr);
    return synced(posix::to_fd(file)) ? 1 : failed(0, nullptr);
}

int flush_path(const char* path) {
    struct stat st;
    if (path == nullptr) return failed_as(Cause::kInvalidArgument, 0, path);
    const int fd = posix::open_source(path, &st);
    if (fd < 0) return 0; // open_source said why
    const bool ok = synced(fd);
    const int error = errno;
    close(fd);
    return ok ? 1 : failed(0, path, error);
}

int list_folder(const char* folder, void (*each)(const char* name, void* context), void* context) {
    if (folder == nullptr || each == nullptr) return failed_as(Cause::kInvalidArgument, 0, folder);
    DIR* dir = opendir(ResolvedPath(folder).c_str());
    if (dir == nullptr) return failed(0, folder);
    while (const struct dirent* entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            each(entry->d_name, context);
    closedir(dir);
    return 1;
}

Outcome write_new(const char* path, const void* data, uint32_t size) {
    if (path == nullptr || (data == nullptr && size > 0))
        return failed_as(Cause::kInvalidArgument, Outcome::kFailed, path);
    const ResolvedPath target(path);
    const int fd =
        open_retrying(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return failure(errno, path);
    bool ok = posix::write_all(fd, static_cast<const char*>(data), size) && synced(fd);
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok) return Outcome::kDone;
    unlink(target.c_str());
    return failure(error, path) == Outcome::kNoRoom ? Outcome::kNoRoom : Outcome::kFailed;
}

Outcome create_new(const char* path) {
    if (path == nullptr) return failed_as(Cause::kInvalidArgument, Outcome::kFailed, path);
    const ResolvedPath target(path);
    const int fd =
        open_retrying(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return failure(errno, path);
    close(fd);
    return Outcome::kDone;
}

} // namespace tandrel::platform::backend
