// What tandrel check makes of each kind of file system, from the facts the OS gives.
#include <gtest/gtest.h>

#include "tools/tandrel/folder.h"

namespace tandrel::cli {
namespace {

MountFacts mounted(const std::string& type, const std::string& options = "rw") {
    MountFacts facts;
    facts.found = true;
    facts.type = type;
    facts.options = options;
    return facts;
}

struct Case {
    const char* type;
    const char* options;
    Answer create, locks;
    const char* cache; // a part of the attribute-cache text
    bool warns;
};

TEST(FolderJudgement, EachFileSystemAsTheSharedFolderTestsFoundIt) {
    const Case cases[] = {
        {"fuse.sshfs", "rw,user_id=0", Answer::kYes, Answer::kNo, "dir_cache=no", true},
        {"fuse.smbnetfs", "rw", Answer::kNo, Answer::kNo, "unknown", true},
        {"fuse.rclone", "rw", Answer::kUnknown, Answer::kNo, "unknown", true},
        {"cifs", "rw,vers=3.1.1,actimeo=0", Answer::kYes, Answer::kYes, "off (actimeo=0)", false},
        {"cifs", "rw,vers=3.1.1,nobrl", Answer::kYes, Answer::kNo, "1 s", true},
        {"nfs4", "rw,vers=4.2", Answer::kYes, Answer::kYes, "3 to 60 s", false},
        {"nfs4", "rw,noac,local_lock=none", Answer::kYes, Answer::kYes, "off (noac)", false},
        {"nfs", "rw,vers=3,nolock", Answer::kYes, Answer::kNo, "3 to 60 s", true},
        {"9p", "rw", Answer::kUnknown, Answer::kUnknown, "unknown", true},
    };
    for (const Case& c : cases) {
        const FolderReport report = judge(mounted(c.type, c.options));
        SCOPED_TRACE(std::string(c.type) + " " + c.options);
        EXPECT_EQ(report.exclusive_create, c.create);
        EXPECT_EQ(report.byte_range_locks, c.locks);
        EXPECT_NE(report.attribute_cache.find(c.cache), std::string::npos)
            << report.attribute_cache;
        EXPECT_EQ(!report.warnings.empty(), c.warns);
        EXPECT_EQ(report.excludes_computers(), c.create == Answer::kYes);
    }

    MountFacts disk = mounted("ext4");
    disk.local_disk = true;
    EXPECT_TRUE(judge(disk).excludes_computers());
    EXPECT_TRUE(judge(disk).warnings.empty());
    MountFacts network_drive = mounted("NTFS", "remote");
    network_drive.network_drive = true;
    EXPECT_EQ(judge(network_drive).byte_range_locks, Answer::kYes);
    // smbnetfs is named, and something else is offered.
    const FolderReport smbnetfs = judge(mounted("fuse.smbnetfs"));
    EXPECT_NE(smbnetfs.warnings[0].find("mount -t cifs"), std::string::npos);
    EXPECT_FALSE(judge(MountFacts{}).excludes_computers());
}

} // namespace
} // namespace tandrel::cli
