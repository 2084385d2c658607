// Files and folders on POSIX.
#include "platform/backend.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/case_resolution.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/failure.h"

namespace tandrel::platform::backend {

using posix::copy_contents;
using posix::failed;
using posix::failed_as;
using posix::on_found_name;
using posix::open_retrying;
using posix::ResolvedPath;
using posix::to_fd;
using posix::to_handle;
using posix::write_all;

int exists(const char* path) {
    if (path == nullptr) return failed_as(Cause::kInvalidArgument, 0, path);
    if (on_found_name(path, [](const char* p) { return access(p, F_OK) == 0; })) return 1;
    return failed(0, path);
}

int read_file(HANDLE file, void* buffer, uint32_t size, uint32_t* read_count) {
    if (read_count != nullptr) *read_count = 0;
    if (file == nullptr) return failed_as(Cause::kInvalidArgument, 0, nullptr);
    ssize_t n;
    do
        n = read(to_fd(file), buffer, size);
    while (n < 0 && errno == EINTR);
    if (n < 0) return failed(0, nullptr);
    if (read_count != nullptr) *read_count = static_cast<uint32_t>(n);
    return 1;
}

int read_at(HANDLE file, uint64_t offset, void* buffer, uint32_t size, uint32_t* read_count) {
    if (read_count != nullptr) *read_count = 0;
    if (file == nullptr || offset > static_cast<uint64_t>(INT64_MAX))
        return failed_as(Cause::kInvalidArgument, 0, nullptr);
    ssize_t n;
    do
        n = pread(to_fd(file), buffer, size, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    if (n < 0) return failed(0, nullptr);
    if (read_count != nullptr) *read_count = static_cast<uint32_t>(n);
    return 1;
}

int write_file(HANDLE file, const void* data, uint32_t size, uint32_t* written) {
    if (written != nullptr) *written = 0;
    if (file == nullptr) return failed_as(Cause::kInvalidArgument, 0, nullptr);
    if (!write_all(to_fd(file), static_cast<const char*>(data), size)) return failed(0, nullptr);
    if (written != nullptr) *written = size;
    return 1;
}

int truncate_file(HANDLE file, uint64_t size) {
    if (file == nullptr) return failed_as(Cause::kInvalidArgument, 0, nullptr);
    const int fd = to_fd(file);
    const off_t length = static_cast<off_t>(size);
    if (ftruncate(fd, length) == 0 && lseek(fd, length, SEEK_SET) == length) return 1;
    return failed(0, nullptr);
}

HANDLE duplicate_file(HANDLE file) {
    if (file == nullptr) return nullptr; // no handle, no copy: nothing failed
    // The copy belongs to whichever process opened the original.
    const int fd = fcntl(to_fd(file), F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? failed<HANDLE>(nullptr, nullptr) : to_handle(fd, posix::owner_of(file));
}

int own_handle(HANDLE file) {
    return file != nullptr && posix::owner_of(file) == static_cast<uint32_t>(getpid());
}

void close_file(HANDLE file) {
    if (file == nullptr) return;
    posix::forget_held(to_fd(file));
    close(to_fd(file));
}

int delete_file(const char* path) {
    if (path == nullptr) return failed_as(Cause::kInvalidArgument, 0, path);
    if (on_found_name(path, [](const char* p) { return unlink(p) == 0; })) return 1;
    return failed(0, path);
}

namespace {

// Sets the size of the open file fd; a signal that interrupts it does not make it fail.
bool cut_to(int fd, off_t size) {
    int rc;
    do
        rc = ftruncate(fd, size);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

} // namespace

// As CopyFileA(source, target, FALSE), but the target's data is touched only once the room for
// the source's is had: an existing target is first extended to the source's size, then written
// over in place and cut to that size. It keeps its mode and takes the source's modification time,
// and its data is on the disk before this returns. A target that is the source itself, or not a
// plain file, is refused; one that the copy made is removed again when the copy fails.
int copy_file(const char* source, const char* target) {
    if (source == nullptr || target == nullptr)
        return failed_as(Cause::kInvalidArgument, 0, target);
    struct stat from;
    const int in = posix::open_source(source, &from);
    if (in < 0) return 0; // open_source said why
    const ResolvedPath target_path(target);
    // A FIFO in the target's place answers ENXIO instead of waiting for a reader; anything but a
    // plain file is then refused below.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int out = open_retrying(target_path.c_str(), kFlags | O_EXCL, from.st_mode & 0777);
    const bool created = out >= 0;
    if (!created && errno == EEXIST) out = open_retrying(target_path.c_str(), kFlags, 0);
    if (out < 0) {
        const int error = errno;
        close(in);
        return failed(0, target, error);
    }
    struct stat to;
    const bool other_file = fstat(out, &to) == 0 && S_ISREG(to.st_mode) &&
                            !(to.st_dev == from.st_dev && to.st_ino == from.st_ino);
    // A target that this copy made is empty, and is removed again when the copy fails: it needs
    // no room taken first (blocks that the copy would only have to convert) and no cut after.
    bool room = other_file;
    int error = other_file ? 0 : EISDIR; // anything but a plain file, or the source itself
    if (room && !created && from.st_size > to.st_size) {
        const int refused = posix_fallocate(out, to.st_size, from.st_size - to.st_size);
        room = refused == 0;
        // A refusal may still have grown the file by what it got: the target is cut back to its
        // old size, so that a failed copy leaves it as it was. The failure is the refusal, or,
        // when even the cut fails, why that failed; the copy fails either way.
        if (!room) error = cut_to(out, to.st_size) ? refused : errno;
    }
    bool ok = room && copy_contents(in, out) && (created || cut_to(out, from.st_size));
    if (room && !ok) error = errno;
    if (ok) {
        const struct timespec times[2] = {from.st_atim, from.st_mtim};
        futimens(out, times);
        ok = fsync(out) == 0 || errno == EINVAL;
        if (!ok) error = errno;
    }
    if (close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    close(in);
    if (!ok) {
        if (other_file)
            backend::fail(error, target);
        else
            set_failure(Cause::kNotRegularFile, 0, target);
    }
    // A target that this copy made and could not fill (a full disk) does not stay behind. One
    // that existed stays, so that a file put back half-way can be put back again.
    if (!ok && created) unlink(target_path.c_str());
    return ok;
}

DirResult create_dir(const char* path) {
    if (path == nullptr) return failed_as(Cause::kInvalidArgument, DirResult::kFailed, path);
    if (mkdir(ResolvedPath(path).c_str(), 0777) == 0) return DirResult::kCreated;
    return failed(errno == ENOENT ? DirResult::kParentMissing : DirResult::kFailed, path);
}

// There are no short names: the long form of a path that exists is the path itself.
uint32_t long_path(const char* path, char* out, uint32_t capacity) {
    if (path == nullptr || !exists(path)) return 0;
    const size_t length = strlen(path);
    if (out == nullptr || length >= capacity)
        return failed_as(Cause::kNameTooLong, static_cast<uint32_t>(length + 1), path);
    memcpy(out, path, length + 1);
    return static_cast<uint32_t>(length);
}

} // namespace tandrel::platform::backend
