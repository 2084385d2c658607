// A working copy is a copy of its own wherever it is made: on a file system that clones, the copy
// shares the guarded file's blocks at first, and a change to either afterwards leaves the other
// as it was. The same on the ordinary test folder, where the copy is written out. The file
// systems that clone are made in a loop-mounted image, which needs root and skips without it.
#include <fcntl.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/copies/copy_fixture.h"
#include "tests/support/loop_mount.h"

#if !defined(_WIN32)
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace tandrel::test {
namespace {

// Writes text at offset, and appends tail, as an edit in place would.
void change_in_place(const std::string& path, size_t offset, const std::string& text,
                     const std::string& tail) {
    FILE* file = fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr) << path;
    fseek(file, static_cast<long>(offset), SEEK_SET);
    fwrite(text.data(), 1, text.size(), file);
    fseek(file, 0, SEEK_END);
    fwrite(tail.data(), 1, tail.size(), file);
    fclose(file);
}

// Whether some block of the file is shared with another file, as the file system reports it.
bool shares_blocks(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return false;
#else
    constexpr unsigned kExtents = 64;
    std::vector<char> buffer(sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent));
    auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool mapped = fd >= 0 && ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    if (fd >= 0) close(fd);
    for (unsigned i = 0; mapped && i < map->fm_mapped_extents; ++i)
        if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) return true;
    return false;
#endif
}

class Clones : public Copies, public ::testing::WithParamInterface<Place> {};

TEST_P(Clones, ACloneIsARealCopy) {
    const Place& place = GetParam();
    std::unique_ptr<LoopMount> mount;
    std::string folder = data;
    if (place.kind != nullptr) {
        folder = dir / "mounted";
        mount = std::make_unique<LoopMount>(place.kind, place.mkfs_options, dir / "image", folder,
                                            place.size_mib);
        if (!mount->ready()) GTEST_SKIP() << mount->reason();
    }
    const std::string guarded = folder + separator() + "proj.dat";
    const std::string copy = folder + separator() + "proj.bak";
    const std::string original = distinct_blocks(1024);
    write_file(guarded, original);
    {
        CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_EQ(file.Lock(), 1);
        ASSERT_EQ(file.CreateCopy(copy.c_str()), 1);
        const bool clones = place.kind != nullptr;
        if (clones) {
            EXPECT_TRUE(shares_blocks(copy)) << "the copy is a clone";
        }

        change_in_place(guarded, 4096 * 512 + 100, "edited", "appended");
        EXPECT_EQ(read_file(copy), original) << "the edit reached the copy";

        ASSERT_EQ(file.Rollback(), 1);
        EXPECT_EQ(read_file(guarded), original);
        if (clones) {
            EXPECT_TRUE(shares_blocks(guarded)) << "put back as a clone";
        }
        EXPECT_NE(file.Unlock(), 0);
    }
    // The copy's file stays after a rollback; a change to it leaves the file put back alone.
    change_in_place(copy, 100, "changed", "");
    EXPECT_EQ(read_file(guarded), original) << "a change to the copy reached the file put back";
    std::string changed = original;
    changed.replace(100, 7, "changed");
    EXPECT_EQ(read_file(copy), changed);
    mount.reset(); // before the test's folder goes
}

INSTANTIATE_TEST_SUITE_P(Places, Clones, ::testing::ValuesIn(places_that_may_clone()),
                         [](const ::testing::TestParamInfo<Place>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tandrel::test
