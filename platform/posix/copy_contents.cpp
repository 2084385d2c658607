// Copying a file's contents inside the kernel: a clone where the file system shares blocks,
// copy_file_range otherwise (which the server does over NFS and SMB), read and write as the last
// resort; see copy_contents in descriptor.h. And the other side of a clone: whether two files
// share every block of their data, so that their bytes are known to be the same unread.
#include <errno.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/backend.h"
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

namespace tandrel::platform::backend {
namespace {

// Extents asked for at a time: a clone of a large file that was edited here and there has some
// hundreds, and one call of this many costs no more than a stat.
constexpr uint32_t kExtentBatch = 128;

// Flags of an extent whose address says where its bytes lie, one byte to one byte. Anything else
// (data not yet placed, packed into a tail or the inode, compressed or encrypted, whose address
// names a larger unit or a key of the file's own, or not yet written, whose bytes read as zeros
// only until a writer fills them) cannot be told from its address.
constexpr uint32_t kPlainFlags = FIEMAP_EXTENT_LAST | FIEMAP_EXTENT_SHARED | FIEMAP_EXTENT_MERGED;

// The extents of one open file, in order of their place in the file, batch by batch. The first
// batch is asked with FIEMAP_FLAG_SYNC: data that waits in memory is written first, since the
// map shows where the disk holds the bytes, and a write not yet done would leave the old, shared
// block in it (a clone's copy on write happens at the write-back).
class Extents {
public:
    explicit Extents(int fd) : fd_(fd) {}

    // The next extent's place in the file, on the disk and its length; false at the end of the
    // map. failed() tells an end from a map that could not be had.
    bool next(uint64_t* logical, uint64_t* physical, uint64_t* length) {
        if (at_ == map()->fm_mapped_extents && !fetch()) return false;
        const struct fiemap_extent& extent = map()->fm_extents[at_++];
        if ((extent.fe_flags & ~kPlainFlags) != 0 || extent.fe_length == 0) {
            failed_ = true;
            return false;
        }
        *logical = extent.fe_logical;
        *physical = extent.fe_physical;
        *length = extent.fe_length;
        if ((extent.fe_flags & FIEMAP_EXTENT_LAST) != 0) last_ = true;
        from_ = extent.fe_logical + extent.fe_length;
        return true;
    }
    bool failed() const { return failed_; }

private:
    bool fetch() {
        if (last_ || failed_) return false;
        struct fiemap* const head = map();
        *head = {};
        head->fm_start = from_;
        head->fm_length = FIEMAP_MAX_OFFSET - from_;
        head->fm_flags = synced_ ? 0 : FIEMAP_FLAG_SYNC;
        head->fm_extent_count = kExtentBatch;
        if (ioctl(fd_, FS_IOC_FIEMAP, head) != 0) {
            failed_ = true;
            return false;
        }
        synced_ = true;
        at_ = 0;
        if (head->fm_mapped_extents == 0) last_ = true;
        return head->fm_mapped_extents > 0;
    }
    // The map's head and its extents, which follow it.
    struct fiemap* map() {
        return reinterpret_cast<struct fiemap*>(storage_);
    }

    int fd_;
    uint64_t storage_[(sizeof(struct fiemap) + kExtentBatch * sizeof(struct fiemap_extent)) / 8 +
                      1] = {};
    uint32_t at_ = 0;
    uint64_t from_ = 0;
    bool synced_ = false, last_ = false, failed_ = false;
};

// Whether the file lies on XFS's realtime device, whose block numbers are another device's: the
// same number there and on the data device are two places.
bool realtime(int fd) {
    struct fsxattr attributes;
    return ioctl(fd, FS_IOC_FSGETXATTR, &attributes) == 0 &&
           (attributes.fsx_xflags & FS_XFLAG_REALTIME) != 0;
}

// Every byte below size lies at the same address of the disk in both, or in a hole of both. The
// two maps may cut the same run of blocks into extents differently, so the runs are compared
// piece by piece, each piece as long as the shorter of the two extents at hand.
bool same_map(int a, int b, uint64_t size) {
    Extents first(a), second(b);
    struct Run {
        uint64_t logical = 0, physical = 0, length = 0;
    } x, y;
    bool more_x = true, more_y = true;
    for (;;) {
        if (x.length == 0) more_x = first.next(&x.logical, &x.physical, &x.length);
        if (y.length == 0) more_y = second.next(&y.logical, &y.physical, &y.length);
        if (first.failed() || second.failed()) return false;
        const bool past_x = !more_x || x.logical >= size, past_y = !more_y || y.logical >= size;
        if (past_x || past_y) return past_x && past_y;
        if (x.logical != y.logical || x.physical != y.physical) return false;
        const uint64_t piece = x.length < y.length ? x.length : y.length;
        Run* const runs[] = {&x, &y};
        for (Run* run : runs) {
            run->logical += piece;
            run->physical += piece;
            run->length -= piece;
        }
    }
}

} // namespace

int shares_data(const char* a, const char* b) {
    struct stat first, second;
    const int fa = posix::open_source(a, &first);
    const int fb = fa >= 0 ? posix::open_source(b, &second) : -1;
    bool same = false;
    if (fb >= 0 && first.st_dev == second.st_dev && first.st_size == second.st_size) {
        same = first.st_ino == second.st_ino ||
               (realtime(fa) == realtime(fb) &&
                same_map(fa, fb, static_cast<uint64_t>(first.st_size)));
    }
    if (fb >= 0) close(fb);
    if (fa >= 0) close(fa);
    return same ? 1 : 0;
}

} // namespace tandrel::platform::backend
