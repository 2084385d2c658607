// The facts of a path's file system: which mount a path lies on, fed mountinfo text, and what
// each kind of file system is taken to guarantee; and, for real, a bind mount and two overlays.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "platform/posix/file_systems.h"
#include "tandrel/tandrel.h"
#include "tests/support/read_only.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {
namespace {

using platform::Fact;
using platform::FileSystemFacts;
using platform::os;

constexpr Fact Y = Fact::kYes, N = Fact::kNo, U = Fact::kUnknown;

// One line per kind, each the only mount of its device.
struct Kind {
    const char* line; // behind "7 1 0:70 / /mnt/s rw,relatime shared:1 - "
    Fact marks, create;
    bool index;
};

TEST(FileSystemFacts, EachKindOfFileSystemFromItsMountinfoLine) {
    const Kind kinds[] = {
        {"nfs4 srv:/export rw,vers=4.2,hard,proto=tcp,local_lock=none,addr=10.0.0.1", Y, Y, false},
        {"nfs4 srv:/export rw,vers=4.1,local_lock=flock,addr=10.0.0.1", Y, Y, false},
        {"nfs4 srv:/export rw,vers=4.2,local_lock=posix,addr=10.0.0.1", N, Y, false},
        {"nfs4 srv:/export rw,vers=4.0,local_lock=all,addr=10.0.0.1", N, Y, false},
        {"nfs srv:/export rw,vers=4.2,local_lock=none", Y, Y, false}, // older kernels' name
        {"nfs srv:/export rw,vers=3,mountproto=tcp,local_lock=none,addr=10.0.0.1", N, Y, false},
        {"nfs srv:/export rw,vers=3,nolock,local_lock=all,addr=10.0.0.1", N, Y, false},
        {"cifs //srv/share rw,vers=3.1.1,cache=strict,uid=0,actimeo=1", Y, Y, false},
        {"cifs //srv/share rw,vers=3.1.1,nobrl,actimeo=1", N, Y, false},
        {"fuse.sshfs ann@srv:/data rw,user_id=0,group_id=0", N, Y, false},
        {"fuse.smbnetfs smbnetfs rw,user_id=0,group_id=0", N, N, false},
        {"fuse.rclone remote: rw,user_id=0", N, U, false},
        {"overlay overlay rw,lowerdir=/l,upperdir=/u,workdir=/w", U, U, false},
        {"ext4 /dev/vda1 rw,errors=remount-ro", Y, Y, true},
        {"tmpfs tmpfs rw,size=1024k", Y, Y, true},
        {"xfs /dev/sdb1 rw,attr2,inode64", Y, Y, true},
        {"9p share rw,trans=virtio", U, U, false},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.line);
        const std::string table = std::string("1 0 254:0 / / rw - ext4 /dev/vda rw\n") +
                                  "7 1 0:70 / /mnt/s rw,relatime shared:1 - " + kind.line + "\n";
        FileSystemFacts facts{};
        ASSERT_TRUE(
            platform::posix::facts_from_mountinfo(table.c_str(), -1, 0, 70, "/mnt/s/f", &facts));
        EXPECT_STREQ(facts.mount_point, "/mnt/s");
        EXPECT_EQ(std::string(kind.line).rfind(facts.type, 0), 0u) << facts.type;
        EXPECT_EQ(facts.marks_reach_all, kind.marks);
        EXPECT_EQ(facts.exclusive_create, kind.create);
        EXPECT_EQ(facts.index_trusted, kind.index);
        EXPECT_EQ(facts.local_disk, kind.index);
        // Whatever falls short says why; the mount's options come first, the file system's after.
        EXPECT_EQ(facts.why[0] == '\0', kind.marks == Y && kind.create == Y) << facts.why;
        EXPECT_EQ(std::string(facts.options).rfind("rw,relatime,", 0), 0u) << facts.options;
    }
}

// Which line is the path's mount: bind mounts share their source's device, and only the mount
// id, or the longest mount point above the real location, tells them apart.
TEST(FileSystemFacts, TheMountOfAPathAmongBindMounts) {
    const char* table = "1 0 254:0 / / rw - ext4 /dev/vda rw\n"
                        "2 1 0:40 / /mnt/t rw - tmpfs t rw\n"
                        "3 1 0:40 /sub /data/inner rw - tmpfs t rw\n"       // tmpfs inside ext4
                        "4 1 254:0 /home /srv/home rw - ext4 /dev/vda rw\n" // a folder of /
                        "5 1 0:41 / /mnt/my\\040share rw - cifs //srv/a\\040b rw,vers=3.0\n"
                        "6 1 254:0 / /jail ro - ext4 /dev/vda rw\n"  // on top of ...
                        "7 1 254:0 / /jail rw - ext4 /dev/vda rw\n"; // ... another
    struct Case {
        long long id;
        unsigned major, minor;
        const char* path;
        const char* point;
        const char* type;
    } cases[] = {
        {-1, 0, 40, "/data/inner/x", "/data/inner", "tmpfs"},
        {-1, 0, 40, "/mnt/t/sub/x", "/mnt/t", "tmpfs"},
        {-1, 254, 0, "/data/other", "/", "ext4"}, // not the later bind of its device
        {-1, 254, 0, "/srv/home/ann", "/srv/home", "ext4"},
        {-1, 254, 0, "/srv/homes", "/", "ext4"}, // a prefix of a name is no folder above it
        {-1, 0, 41, "/mnt/my share/f", "/mnt/my share", "cifs"},
        {-1, 254, 0, "/jail/f", "/jail", "ext4"},
        {3, 0, 0, nullptr, "/data/inner", "tmpfs"},        // by the id, nothing else is asked
        {-1, 0, 40, "/elsewhere", "/data/inner", "tmpfs"}, // outside our view: the device's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path != nullptr ? c.path : "by id");
        FileSystemFacts facts{};
        ASSERT_TRUE(
            platform::posix::facts_from_mountinfo(table, c.id, c.major, c.minor, c.path, &facts));
        EXPECT_STREQ(facts.mount_point, c.point);
        EXPECT_STREQ(facts.type, c.type);
    }
    FileSystemFacts facts{};
    ASSERT_TRUE(platform::posix::facts_from_mountinfo(table, 7, 0, 0, nullptr, &facts));
    EXPECT_STREQ(facts.options, "rw,rw");
    ASSERT_TRUE(platform::posix::facts_from_mountinfo(table, 5, 0, 0, nullptr, &facts));
    EXPECT_STREQ(facts.source, "//srv/a b");
    EXPECT_FALSE(platform::posix::facts_from_mountinfo(table, 99, 0, 0, nullptr, &facts));
    EXPECT_FALSE(platform::posix::facts_from_mountinfo("garbage\n\n", -1, 0, 1, "/", &facts));
}

TEST(FileSystemFacts, NothingAtThePath) {
    TempDir dir;
    FileSystemFacts facts{};
    EXPECT_EQ(os().file_system_facts(nullptr, (dir / "missing").c_str(), &facts), 0);
    EXPECT_EQ(facts.marks_reach_all, Fact::kUnknown);
    EXPECT_EQ(os().file_system_facts(nullptr, dir.path().c_str(), &facts), 1);
    TRFileSystemFacts shown;
    EXPECT_EQ(TRGetFileSystemFacts((dir / "missing").c_str(), &shown), 0);
    EXPECT_EQ(shown.nMarkReachesAll, TR_FACT_UNKNOWN);
    EXPECT_EQ(TRGetFileSystemFacts(nullptr, &shown), 0);
}

// A tmpfs folder bound into a folder of the disk is the tmpfs, and the disk's other folders are
// still the disk, not the later mount of the same device.
TEST(FileSystemFacts, ABindMountIsTheMountItIs) {
    TempDir dir;
    MountedFolder tmpfs(dir / "tmpfs", 1024, false,
                        [](const std::string& folder) { write_file(folder + "/sub-made", ""); });
    if (!tmpfs.ready()) GTEST_SKIP() << tmpfs.reason();
    std::error_code ignored;
    std::filesystem::create_directories(dir / "tmpfs" + separator() + "sub", ignored);
    std::filesystem::create_directories(dir / "disk" + separator() + "a", ignored);
    const std::string inner = dir / "disk" + separator() + "inner";
    BindMount bound(dir / "tmpfs" + separator() + "sub", inner);
    if (!bound.ready()) GTEST_SKIP() << bound.reason();
    BindMount beside(dir / "disk" + separator() + "a", dir / "disk" + separator() + "b");
    if (!beside.ready()) GTEST_SKIP() << beside.reason();
    FileSystemFacts facts{};
    ASSERT_EQ(os().file_system_facts(nullptr, inner.c_str(), &facts), 1);
    EXPECT_STREQ(facts.type, "tmpfs");
    EXPECT_EQ(std::string(facts.mount_point), inner);
    EXPECT_TRUE(facts.index_trusted);
    const std::string disk = dir / "disk";
    ASSERT_EQ(os().file_system_facts(nullptr, disk.c_str(), &facts), 1);
    EXPECT_NE(std::string(facts.mount_point), dir / "disk" + separator() + "b");
    EXPECT_NE(std::string(facts.type), "tmpfs");
}

// Two containers whose overlays share one lower folder: a lock file made through one is not
// there through the other, so the library calls neither the mark nor the creation safe, and a
// lock file whose holder is not seen is never called left behind.
TEST(FileSystemFacts, TwoOverlaysOverOneLowerFolderAreNotTrusted) {
    TempDir dir;
    OverlayPair overlays(dir.path());
    if (!overlays.ready()) GTEST_SKIP() << overlays.reason();
    FileSystemFacts facts{};
    ASSERT_EQ(os().file_system_facts(nullptr, overlays.merged(0).c_str(), &facts), 1);
    EXPECT_STREQ(facts.type, "overlay");
    EXPECT_EQ(facts.marks_reach_all, Fact::kUnknown);
    EXPECT_EQ(facts.exclusive_create, Fact::kUnknown);
    EXPECT_FALSE(facts.index_trusted);
    EXPECT_NE(std::string(facts.why).find("overlay"), std::string::npos) << facts.why;

    const std::string lock = overlays.merged(0) + "/proj.lck";
    write_file(lock, "[LockFile]\nUserName=ann$PC1\n");
    std::filesystem::last_write_time(lock, std::filesystem::file_time_type::clock::now() -
                                               std::chrono::hours(24));
    EXPECT_EQ(TRGetLockState(lock.c_str()), LS_UNKNOWN);
}

} // namespace
} // namespace tandrel::test
