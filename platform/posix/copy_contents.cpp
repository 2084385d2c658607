// Copying a file's contents inside the kernel: a clone where the file system shares blocks,
// copy_file_range otherwise (which the server does over NFS and SMB), read and write as the last
// resort; see copy_contents in descriptor.h.
#include <errno.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include "platform/posix/descriptor.h"

namespace tandrel::platform::posix {
namespace {

// Every copy is flushed before it is reported. Starting the write-back of each piece as soon as
// it is copied lets the disk write while the kernel copies the next one, so that the flush at
// the end waits for the last piece only; one piece is large enough that the calls cost nothing
// beside the data.
constexpr size_t kPiece = size_t{8} << 20;

void start_write_back(int target, off_t from, size_t length) {
    sync_file_range(target, from, static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

// A whole-file clone, when both files are at their start. A file system that cannot clone these
// two (another file system, no shared blocks) refuses before it changes anything; one that fails
// part-way (no room for its own records) leaves the target at its start, and the copy that
// follows writes all of it over.
bool cloned(int source, int target) {
    if (lseek(source, 0, SEEK_CUR) != 0 || lseek(target, 0, SEEK_CUR) != 0) return false;
    int result;
    do
        result = ioctl(target, FICLONE, source);
    while (result < 0 && errno == EINTR);
    return result == 0;
}

} // namespace

bool copy_contents(int source, int target) {
    if (cloned(source, target)) return true;
    off_t written = lseek(target, 0, SEEK_CUR);
    for (;;) {
        const ssize_t n = copy_file_range(source, nullptr, target, nullptr, kPiece, 0);
        if (n == 0) return true;
        if (n > 0) {
            if (written >= 0) start_write_back(target, written, static_cast<size_t>(n));
            written += n;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        break;
    }
    static thread_local char chunk[1 << 16];
    for (;;) {
        const ssize_t n = read(source, chunk, sizeof chunk);
        if (n == 0) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || !write_all(target, chunk, static_cast<size_t>(n))) return false;
    }
}

} // namespace tandrel::platform::posix
