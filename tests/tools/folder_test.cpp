// What tandrel check makes of the library's facts of a folder: the guarantees as the library
// gives them, its reasons as warnings, and the attribute cache in words from the mount options.
#include <gtest/gtest.h>

#include "tools/tandrel/folder.h"

namespace tandrel::cli {
namespace {

// Fills in the facts of a folder that was found and leaves the remaining fields at their
// MountFacts defaults, so a test sets just the fields its case turns on before it calls judge().
MountFacts mounted(const std::string& type, const std::string& options = "rw") {
    MountFacts facts;
    facts.found = true;
    facts.type = type;
    facts.options = options;
    return facts;
}

TEST(FolderReport, TheAttributeCacheFromTheOptions) {
    const struct {
        const char* type;
        const char* options;
        // Searched for as a substring, so the words around it may change. The options decide
        // between rows of one type: cifs with actimeo=0 must read as off, while cifs without
        // actimeo must give "1 s".
        const char* cache; // a part of the attribute-cache text
    } cases[] = {
        {"fuse.sshfs", "rw,user_id=0", "dir_cache=no"},
        {"cifs", "rw,vers=3.1.1,actimeo=0", "off (actimeo=0)"},
        {"cifs", "rw,vers=3.1.1,nobrl", "1 s"},
        {"nfs4", "rw,vers=4.2", "3 to 60 s"},
        {"nfs4", "rw,noac,local_lock=none", "off (noac)"},
        {"nfs", "rw,vers=3,actimeo=5", "5 s (actimeo)"},
        {"9p", "rw", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.options);
        const FolderReport report = judge(mounted(c.type, c.options));
        EXPECT_NE(report.attribute_cache.find(c.cache), std::string::npos)
            << report.attribute_cache;
    }
    // These two cases turn on flags in the facts, for which the table has no column.
    MountFacts disk = mounted("ext4");
    disk.local_disk = true;
    EXPECT_NE(judge(disk).attribute_cache.find("none"), std::string::npos);
    MountFacts network_drive = mounted("NTFS", "remote");
    network_drive.network_drive = true;
    EXPECT_NE(judge(network_drive).attribute_cache.find("Windows' SMB client"), std::string::npos);
}

// The heartbeat in words, from the library's heartbeat facts: what a reader here makes of a
// holder elsewhere, live and stopped.
TEST(FolderReport, WhatTheHeartbeatShows) {
    const Answer yes = Answer::kYes, no = Answer::kNo, unknown = Answer::kUnknown;
    const struct {
        const char* type;
        Answer needed, server_time, birth_times;
        const char* words; // a part of the heartbeat's text
        // Compared whole, unlike words. It is empty where a heartbeat is not needed or the need is
        // unknown; where one is needed, it is "left-behind" if server_time and birth_times are
        // both yes, else "unknown".
        const char* stopped;
    } cases[] = {
        {"ext4", no, unknown, unknown, "not needed", ""},
        {"fuse", yes, yes, yes, "one whose heartbeat stopped left behind", "left-behind"},
        {"fuse.sshfs", yes, yes, no, "one whose heartbeat stopped stays unknown", "unknown"},
        {"fuse", yes, no, unknown, "no probe file can be made here", "unknown"},
        {"fuse.smbnetfs", yes, yes, no, "then unknown, and on the server's own folder left behind",
         "unknown"},
        {"9p", unknown, unknown, unknown, "unknown", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        FolderReport report = judge(mounted(c.type));
        // Set after judge(), so both texts must be worked out from the report's fields at the time
        // of the call. The type still counts: fuse.sshfs and fuse.smbnetfs have the same three
        // answers here but need different words.
        report.heartbeat_needed = c.needed;
        report.server_time = c.server_time;
        report.birth_times = c.birth_times;
        EXPECT_NE(report.heartbeat().find(c.words), std::string::npos) << report.heartbeat();
        EXPECT_EQ(report.stopped_heartbeat(), c.stopped);
    }
}

TEST(FolderReport, TheLibrarysAnswersAndReasonsAsTheyAre) {
    MountFacts smbnetfs = mounted("fuse.smbnetfs");
    smbnetfs.exclusive_create = Answer::kNo;
    smbnetfs.byte_range_locks = Answer::kNo;
    smbnetfs.why = "smbnetfs does not create files exclusively on the server";
    const FolderReport report = judge(smbnetfs);
    EXPECT_EQ(report.exclusive_create, Answer::kNo);
    EXPECT_EQ(report.byte_range_locks, Answer::kNo);
    // An ASSERT, because warnings[0] below must not be read from an empty list.
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_EQ(report.warnings[0], smbnetfs.why);
    EXPECT_FALSE(report.excludes_computers());

    MountFacts disk = mounted("ext4");
    // With both guarantees at yes the folder excludes other computers, and with no reason set
    // there is nothing to warn of.
    disk.exclusive_create = disk.byte_range_locks = Answer::kYes;
    EXPECT_TRUE(judge(disk).excludes_computers());
    EXPECT_TRUE(judge(disk).warnings.empty());
    // Facts with nothing filled in must not pass for a guarantee, and they still give exactly one
    // warning.
    const FolderReport missing = judge(MountFacts{});
    EXPECT_FALSE(missing.excludes_computers());
    EXPECT_EQ(missing.warnings.size(), 1u);
}

} // namespace
} // namespace tandrel::cli
