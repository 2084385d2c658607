// Letter case in a folder that no index of names can stand for (a share; here a FUSE mirror of a
// local folder, which takes the same path): two spellings of one lock name never both hold it,
// a name in another letter case finds the file and its lock, and a spelling that appears after a
// Lock still refuses the next one. The same through FUSE over a file system that ignores case and
// lists every name in lower case (NTFS under lowntfs-3g with ignore_case).
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/read_only.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {
namespace {

const std::string kForeign = "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n";

class UnwatchedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir / "data");
        write_file(dir / "data/proj.dat", "data");
        mirror = std::make_unique<FuseMirror>(dir / "data", shared);
        if (!mirror->ready()) GTEST_SKIP() << mirror->reason();
    }
    void TearDown() override { mirror.reset(); }

    std::string at(const std::string& name) const { return shared + "/" + name; }
    // The names in the folder beside the guarded file, as its own disk holds them. FUSE keeps a
    // file that is deleted while open under a hidden name until its last close: no name of ours.
    std::vector<std::string> lock_files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "data")) {
            const std::string name = entry.path().filename().string();
            if (name != "proj.dat" && name.rfind(".fuse_hidden", 0) != 0) names.push_back(name);
        }
        return names;
    }

    TempDir dir;
    const std::string shared = dir.path() + "-shared";
    std::unique_ptr<FuseMirror> mirror;
    FakeIdentity identity;
    FixedClock clock;
    RecordedMessages messages;
};

// Each pair forms two lock names that differ only in case, or one: whichever locks first, the
// other is refused, and the holder's file is the only one there.
TEST_F(UnwatchedFolder, TwoSpellingsNeverBothHoldTheLock) {
    const struct Pair {
        const char *first, *first_ext, *second, *second_ext;
    } pairs[] = {
        {"proj.dat", "lck", "PROJ.DAT", "lck"}, // one lock name, formed from the folder's spelling
        {"proj.dat", "lck", "proj.dat", "LCK"},
        {"PROJ.DAT", "LCK", "proj.dat", "lck"},
        {"proj.dat", "LCK", "Proj.Dat", "Lck"},
    };
    for (const Pair& pair : pairs) {
        const std::string label = std::string(pair.first) + "." + pair.first_ext + " then " +
                                  pair.second + "." + pair.second_ext;
        CzuTandrel first(at(pair.first).c_str(), FILE_TYPE_SINGLE, pair.first_ext);
        CzuTandrel second(at(pair.second).c_str(), FILE_TYPE_SINGLE, pair.second_ext);
        ASSERT_EQ(first.Lock(), 1) << label;
        const size_t shown = messages.shown().size();
        EXPECT_EQ(second.Lock(), 0) << label;
        ASSERT_EQ(messages.shown().size(), shown + 1) << label;
        EXPECT_EQ(messages.shown().back().text,
                  "The file is currently locked by ann$PC1\nat the time Wed Nov  1 22:13:20 2023.")
            << label;
        EXPECT_EQ(lock_files().size(), 1u) << label;
        EXPECT_TRUE(first.IsLockedByMe()) << label;
        EXPECT_NE(first.Unlock(), 0) << label;
        EXPECT_TRUE(lock_files().empty()) << label;
    }
}

// Processes that lock under two lock names of one spelling at the same moments: never two holders
// at once, and nothing left behind.
TEST_F(UnwatchedFolder, RacingSpellingsNeverHoldAtOnce) {
    const std::string witness = dir / "holder.witness";
    std::vector<std::unique_ptr<ChildProcess>> racers;
    for (const char* ext : {"ext=lck", "ext=LCK", "ext=Lck", "ext=lck"})
        racers.push_back(std::make_unique<ChildProcess>(
            "tandrel_helper",
            std::vector<std::string>{"race", at("proj.dat"), "200", witness, "500", ext}));
    int held = 0;
    for (const auto& racer : racers) {
        const std::string report = racer->read_line();
        int got = 0, overlaps = -1, failed = -1, blank = -1;
        ASSERT_EQ(sscanf(report.c_str(), "done %d %d %d %d", &got, &overlaps, &failed, &blank), 4)
            << report;
        EXPECT_EQ(overlaps, 0) << "two holders at once";
        EXPECT_EQ(failed, 0) << "an Unlock that failed";
        held += got;
        EXPECT_EQ(racer->wait(), 0);
    }
    EXPECT_GT(held, 0);
    EXPECT_TRUE(lock_files().empty());
    printf("4 processes with three spellings held the lock %d times in all\n", held);
}

// The guarded file given in another case is the folder's proj.dat, and so is its lock file.
TEST_F(UnwatchedFolder, AnotherLetterCaseFindsTheFileAndItsLock) {
    write_file(at("proj.lck"), kForeign);
    // A holder that renews nothing (an older one): its lock file's age tells nothing either.
    std::filesystem::last_write_time(dir / "data/proj.lck",
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::hours(24));
    for (const char* given : {"PROJ.DAT", "Proj.dat", "proj.DAT"}) {
        CzuTandrel file(at(given).c_str(), FILE_TYPE_SINGLE, "lck");
        EXPECT_EQ(file.IsFilePathValid(), 1) << given;
        EXPECT_EQ(file.IsLocked(), 1) << given;
        EXPECT_EQ(file.GetLockState(), LS_UNKNOWN) << given << ": FUSE keeps marks here";
        char holder[64] = "";
        file.GetLockFileInfo(holder, sizeof holder, LF_ENTRY_USERNAME);
        EXPECT_STREQ(holder, "bob$PC2") << given;
        EXPECT_EQ(file.Lock(), 0) << given;
        ASSERT_FALSE(messages.shown().empty());
        EXPECT_EQ(messages.shown().back().text,
                  "The file is currently locked by bob$PC2\nat the time Thu Nov  2 08:00:00 2023.")
            << given;
    }
    EXPECT_EQ(read_file(at("proj.lck")), kForeign);
    EXPECT_EQ(lock_files(), std::vector<std::string>{"proj.lck"});
    ASSERT_EQ(remove(at("proj.lck").c_str()), 0);
    CzuTandrel file(at("PROJ.DAT").c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(file.Lock(), 1);
    EXPECT_EQ(lock_files(), std::vector<std::string>{"proj.lck"});
    EXPECT_NE(file.Unlock(), 0);
}

// After a Lock and Unlock another process makes a lock file under another spelling (one, then
// two of them): the next Lock is refused and names its holder where it can be read, and the
// other's file stays as it was.
TEST_F(UnwatchedFolder, ASpellingMadeAfterTheFirstLockIsStillRefused) {
    CzuTandrel file(at("proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    const struct Step {
        std::vector<std::string> variants;
        std::string shown;
    } steps[] = {
        {{"PROJ.LCK"},
         "The file is currently locked by bob$PC2\nat the time Thu Nov  2 08:00:00 "
         "2023."},
        {{"Proj.lck"},
         "The file is currently locked by bob$PC2\nat the time Thu Nov  2 08:00:00 "
         "2023."},
        {{"proj.LCK", "PROJ.lck"}, "The file is currently locked; its lock file names no holder."},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(file.Lock(), 1) << step.variants[0];
        ASSERT_NE(file.Unlock(), 0) << step.variants[0];
        for (const std::string& variant : step.variants)
            ASSERT_EQ(
                run_program("tandrel_helper", {"write-file", at(variant), kForeign, "0"}).status,
                0);
        EXPECT_EQ(file.Lock(), 0) << step.variants[0];
        EXPECT_FALSE(file.IsLockedByMe()) << step.variants[0];
        ASSERT_FALSE(messages.shown().empty());
        EXPECT_EQ(messages.shown().back().text, step.shown) << step.variants[0];
        EXPECT_EQ(lock_files().size(), step.variants.size()) << "no proj.lck beside them";
        for (const std::string& variant : step.variants) {
            EXPECT_EQ(read_file(at(variant)), kForeign) << variant;
            ASSERT_EQ(remove(at(variant).c_str()), 0);
        }
    }
    EXPECT_EQ(file.Lock(), 1);
    EXPECT_NE(file.Unlock(), 0);
}

// An NTFS image mounted with lowntfs-3g -o ignore_case (which lists every name in lower case) and
// seen through bindfs, as a share of a Windows server through FUSE is: the lock file that Lock
// creates as "PROJ.lck" is listed as "proj.lck".
class IgnoringCaseFuse : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mounting an NTFS image needs root";
        if (system("command -v mkntfs >/dev/null && command -v lowntfs-3g >/dev/null") != 0)
            GTEST_SKIP() << "no mkntfs or lowntfs-3g (package ntfs-3g)";
        if (!private_mount_namespace()) GTEST_SKIP() << "no mount namespace of our own";
        const std::string image = dir / "ntfs.img";
        std::filesystem::create_directory(ntfs);
        const std::string make = "truncate -s 16M '" + image + "' && mkntfs -q -F -Q '" + image +
                                 "' >/dev/null 2>&1 && lowntfs-3g -o ignore_case '" + image +
                                 "' '" + ntfs + "' >/dev/null 2>&1";
        if (system(make.c_str()) != 0) GTEST_SKIP() << "lowntfs-3g cannot mount an image here";
        mounted = true;
        write_file(ntfs + "/proj.dat", "data");
        mirror = std::make_unique<FuseMirror>(ntfs, shared);
        if (!mirror->ready()) GTEST_SKIP() << mirror->reason();
    }
    void TearDown() override {
        mirror.reset();
        if (mounted && umount2(ntfs.c_str(), 0) != 0) umount2(ntfs.c_str(), MNT_DETACH);
    }

    std::string at(const std::string& name) const { return shared + "/" + name; }
    // The lock files on the image, as NTFS lists them. A file that is deleted while open stays
    // under a hidden name until its last close, in bindfs and in lowntfs-3g: no name of ours.
    std::vector<std::string> lock_files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(ntfs)) {
            const std::string name = entry.path().filename().string();
            if (name != "proj.dat" && name.rfind(".ghost-ntfs-3g-", 0) != 0 &&
                name.rfind(".fuse_hidden", 0) != 0)
                names.push_back(name);
        }
        return names;
    }

    TempDir dir;
    const std::string ntfs = dir / "ntfs";
    const std::string shared = dir.path() + "-shared";
    bool mounted = false;
    std::unique_ptr<FuseMirror> mirror;
    FakeIdentity identity;
    FixedClock clock;
    RecordedMessages messages;
};

// Every spelling of the guarded file locks and unlocks: the folder's read after the creation lists
// the file just made under another spelling, which is that very file.
TEST_F(IgnoringCaseFuse, EverySpellingLocksAndUnlocks) {
    for (const char* given : {"PROJ.DAT", "proj.dat", "Proj.Dat"})
        for (const char* ext : {"lck", "LCK"}) {
            const std::string label = std::string(given) + " with " + ext;
            CzuTandrel file(at(given).c_str(), FILE_TYPE_SINGLE, ext);
            ASSERT_EQ(file.Lock(), 1) << label;
            EXPECT_TRUE(file.IsLockedByMe()) << label;
            EXPECT_EQ(lock_files().size(), 1u) << label;
            EXPECT_NE(file.Unlock(), 0) << label;
            EXPECT_TRUE(lock_files().empty()) << label;
        }
    EXPECT_TRUE(messages.shown().empty());
}

// A lock file that another process wrote, and another process's lock, under one spelling refuse
// every other spelling; the other's file stays as it was.
TEST_F(IgnoringCaseFuse, AnotherProcessesSpellingIsRefused) {
    CzuTandrel lower(at("proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    CzuTandrel upper(at("PROJ.DAT").c_str(), FILE_TYPE_SINGLE, "LCK");
    ASSERT_EQ(run_program("tandrel_helper", {"write-file", at("PROJ.LCK"), kForeign, "0"}).status,
              0);
    for (CzuTandrel* file : {&lower, &upper}) {
        EXPECT_EQ(file->Lock(), 0);
        ASSERT_FALSE(messages.shown().empty());
        EXPECT_EQ(messages.shown().back().text,
                  "The file is currently locked by bob$PC2\nat the time Thu Nov  2 08:00:00 2023.");
    }
    EXPECT_EQ(read_file(at("proj.lck")), kForeign);
    EXPECT_EQ(lock_files(), std::vector<std::string>{"proj.lck"});
    ASSERT_EQ(remove(at("PROJ.LCK").c_str()), 0);
    ASSERT_EQ(upper.Lock(), 1);
    EXPECT_NE(upper.Unlock(), 0);

    ChildProcess holder("tandrel_helper", {"lock-hold", at("PROJ.DAT"), "60000"});
    ASSERT_EQ(holder.read_line(), "locked 1");
    EXPECT_EQ(lower.Lock(), 0);
    EXPECT_EQ(upper.Lock(), 0);
    EXPECT_EQ(lock_files(), std::vector<std::string>{"proj.lck"});
}

} // namespace
} // namespace tandrel::test
#endif
