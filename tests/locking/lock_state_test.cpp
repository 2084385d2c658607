// Whether a lock's holder is still there, within one process: the states of a lock file, taking
// over one that was left behind, and a holder whose lock file was made anew by someone else.
#include <gtest/gtest.h>

#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/read_only.h"
#include "tests/support/temp_dir.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace tandrel::test {
namespace {

using platform::Mark;
using platform::ScopedOverride;
using platform::Table;

class LockState : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(guarded, "original");
        use_copy_folder(dir.path());
    }

    TempDir dir;
    FakeIdentity identity;
    FixedClock clock;
    RecordedMessages messages;
    const std::string guarded = dir / "proj.dat";
    const std::string lock = dir / "proj.lck";
};

TEST_F(LockState, NoneLiveAndLeftBehind) {
    EXPECT_EQ(TRGetLockState(nullptr), LS_NONE);
    EXPECT_EQ(TRGetLockState(""), LS_NONE);
    EXPECT_EQ(TRGetLockState(lock.c_str()), LS_NONE);
    {
        CzuTandrel holder(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        EXPECT_EQ(holder.GetLockState(), LS_NONE);
        ASSERT_EQ(holder.Lock(), 1);
        const CzuTandrel other(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        EXPECT_EQ(holder.GetLockState(), LS_LIVE);
        EXPECT_EQ(other.GetLockState(), LS_LIVE) << "the state never depends on who asks";
        const CzuTandrel copy(holder);
        EXPECT_EQ(copy.IsLockedByMe(), 1) << "a copy of the holder holds it too";
    } // destroyed without Unlock: the lock file stays, and nobody holds it
    EXPECT_TRUE(file_exists(lock));
    EXPECT_EQ(TRGetLockState(lock.c_str()), LS_LEFT_BEHIND);
    // The text of a lock file alone, as a holder without the mark leaves it, is left behind too.
    std::remove(lock.c_str());
    write_file(lock, "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n");
    EXPECT_EQ(TRGetLockState(lock.c_str()), LS_LEFT_BEHIND);
}

// A lock file nobody holds, on a file system that shows every mark, that was written again
// later than its making, as an older holder writes its copy entry: left behind, since a write
// lands between whole seconds. Only a heartbeat's whole-second stamp, as recent, reads live
// there (a holder through a client that keeps its mark to itself).
TEST_F(LockState, ALaterWriteIsNoHeartbeat) {
    using std::chrono::milliseconds;
    const struct Case {
        milliseconds after; // the modification, past the file's making
        bool whole;         // on a whole second, as a heartbeat stamps it
        enumLockState state;
    } cases[] = {
        {milliseconds(12'345), false, LS_LEFT_BEHIND},
        {milliseconds(30'000), true, LS_LIVE},
    };
    for (const Case& c : cases) {
        std::remove(lock.c_str());
        write_file(lock, "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n");
        const auto now = std::filesystem::file_time_type::clock::now();
        auto when = now + c.after;
        if (c.whole) when = std::chrono::ceil<std::chrono::seconds>(when);
        std::filesystem::last_write_time(lock, when);
        // The sign needs a birth time, which Wine does not keep for a Unix file system's file.
        int64_t made = 0;
        const bool born = platform::os().creation_time(nullptr, lock.c_str(), &made) == 1;
        EXPECT_EQ(TRGetLockState(lock.c_str()), born ? c.state : LS_LEFT_BEHIND)
            << c.after.count() << " ms later";
    }
}

// Where the file system cannot show every computer's marks, a free mark proves nothing, nor does
// the age of a lock file that no heartbeat ever renewed (an older holder's, which renews none).
TEST_F(LockState, AFileSystemThatCannotTellGivesUnknown) {
    write_file(lock, "UserName:ann$PC1\nLockTime:Thu Nov  2 08:00:00 2023\n");
    const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::filesystem::last_write_time(lock, long_ago);
    {
        ScopedOverride local(&Table::locks_reach_all, [](HANDLE, const char*) { return 0; });
        EXPECT_EQ(TRGetLockState(lock.c_str()), LS_UNKNOWN);
        CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        EXPECT_EQ(file.TakeOverLock(0), 0) << "unknown is never taken for left behind";
        EXPECT_EQ(file.TakeOverLock(1), 1) << "unless the caller says so";
        EXPECT_NE(file.Unlock(), 0);
    }
    write_file(lock, "UserName:ann$PC1\n");
    std::filesystem::last_write_time(lock, long_ago);
    ScopedOverride no_locks(&Table::probe_mark, [](HANDLE) { return Mark::kUnknown; });
    EXPECT_EQ(TRGetLockState(lock.c_str()), LS_UNKNOWN);
}

// A crashed session's lock is taken over with its recorded copy, rolled back and unlocked; a
// live one is never taken.
TEST_F(LockState, TakingOverALockThatWasLeftBehind) {
    std::string backup;
    {
        CzuTandrel crashed(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_EQ(crashed.Lock(), 1);
        ASSERT_EQ(crashed.CreateCopy(nullptr), 1);
        char path[512];
        crashed.GetCopyFilePath(path);
        backup = path;
        write_file(guarded, "half-edited");
        CzuTandrel rival(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        EXPECT_EQ(rival.TakeOverLock(1), 0) << "its holder is still there";
    }
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(file.TakeOverLock(0), 1);
    EXPECT_EQ(file.GetLockState(), LS_LIVE);
    EXPECT_EQ(file.IsLockedByMe(), 1);
    char path[512];
    file.GetCopyFilePath(path);
    EXPECT_EQ(path, backup);
    CzuTandrel second(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(second.TakeOverLock(1), 0) << "only one takes it over";
    EXPECT_EQ(file.Rollback(), 1);
    EXPECT_EQ(read_file(guarded), "original");
    EXPECT_EQ(read_file(lock), "UserName:ann$PC1\nLockTime:" + std::string(kFixedTimeText) + "\n");
    EXPECT_NE(file.Unlock(), 0);
    EXPECT_EQ(TRGetLockState(lock.c_str()), LS_NONE);
}

#if !defined(_WIN32)
// A lock file that was removed and made anew belongs to its new holder: the old holder (here a
// copy of it) neither deletes it nor rolls back over the new holder's work. On Windows no held
// lock file can be removed, so the name never gets a new file while a holder lives.
TEST_F(LockState, AHolderWhoseLockFileWasMadeAnewTouchesNothing) {
    CzuTandrel a(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(a.Lock(), 1);
    ASSERT_EQ(a.CreateCopy(nullptr), 1);
    CzuTandrel b(a);
    EXPECT_NE(a.Unlock(), 0);
    CzuTandrel c(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(c.Lock(), 1);
    write_file(guarded, "c's work");
    const std::string c_lock = read_file(lock);

    EXPECT_EQ(b.IsLockedByMe(), 0);
    EXPECT_EQ(b.Rollback(), 0);
    EXPECT_EQ(b.ReplacedByCopy(), 0);
    EXPECT_EQ(b.Unlock(), 0);
    EXPECT_EQ(read_file(guarded), "c's work");
    EXPECT_EQ(read_file(lock), c_lock);
    EXPECT_EQ(b.HasMyCopy(), 1) << "the copy stays, for the user to decide";

    CzuTandrel d(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(d.Lock(), 0);
    EXPECT_EQ(c.IsLockedByMe(), 1);
    EXPECT_EQ(d.IsLockedByMe(), 0);
    EXPECT_NE(c.Unlock(), 0);
}
#else
// Under Wine every drive reads as fixed, so the file system under a lock file is found on the Unix
// side: the mount that the kernel would find for the file's name, with every link on the way
// resolved, bind mounts, and mounts that a later mount hides. Folders of the Z: drive, the Unix
// root, with mounts made by Linux programs (as root).
TEST(WineMounts, TheFileSystemUnderALockFileIsTheOneItsNameReaches) {
    if (unix_path("C:\\").empty()) GTEST_SKIP() << "needs Wine";
    const std::string base_unix =
        "/tmp/tandrel-wine-mounts-" + std::to_string(GetCurrentProcessId());
    const std::string base = from_unix_path(base_unix);
    // A Linux shell's end does not reach this process; the line it says at its end does.
    const auto linux_sh = [](const std::string& script) {
        ChildProcess shell("/bin/sh", {"-c", script + " 2>&1; echo \"done $?\""});
        std::string said, line;
        while (!(line = shell.read_line()).empty() && line.rfind("done ", 0) != 0)
            said += line + "; ";
        shell.wait();
        return line == "done 0" ? std::string() : said + line;
    };
    ASSERT_EQ(linux_sh("mkdir -p " + base_unix + "/data " + base_unix + "/outer/mirror " +
                       base_unix + "/bound"),
              "");
    const std::string text = "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n";
    write_file(base + "\\data\\left.lck", text);
    // Its holder renews nothing: only its mark could tell, and the mirror cannot show it.
    std::filesystem::last_write_time(base + "\\data\\left.lck",
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::hours(24));
    {
        const FuseMirror mirror(base + "\\data", base + "\\outer\\mirror");
        if (!mirror.ready()) {
            linux_sh("rm -rf " + base_unix);
            GTEST_SKIP() << mirror.reason();
        }
        ASSERT_EQ(linux_sh("ln -s " + base_unix + "/outer/mirror " + base_unix + "/link"), "");
        const std::string bound =
            linux_sh("mount --bind " + base_unix + "/outer/mirror " + base_unix + "/bound");
        struct Case {
            std::string through;
            enumLockState state;
        };
        std::vector<Case> cases = {
            {"data", LS_LEFT_BEHIND},
            {"outer\\mirror", LS_UNKNOWN},
            {"link", LS_UNKNOWN}, // a link to the FUSE folder, from a local one
        };
        if (bound.empty()) cases.push_back({"bound", LS_UNKNOWN}); // the FUSE mount bound again
        for (const Case& c : cases)
            EXPECT_EQ(TRGetLockState((base + "\\" + c.through + "\\left.lck").c_str()), c.state)
                << c.through;
        // A tmpfs mounted over the mirror's parent hides the mirror: a file of the same name there
        // is on the tmpfs.
        if (linux_sh("mount -t tmpfs tandrel-test " + base_unix + "/outer && mkdir " + base_unix +
                     "/outer/mirror")
                .empty()) {
            write_file(base + "\\outer\\mirror\\left.lck", text);
            EXPECT_EQ(TRGetLockState((base + "\\outer\\mirror\\left.lck").c_str()), LS_LEFT_BEHIND)
                << "a tmpfs over the FUSE mount's parent";
            EXPECT_EQ(linux_sh("umount " + base_unix + "/outer"), "");
        } else {
            printf("skipped the hidden mount: a tmpfs cannot be mounted (needs root)\n");
        }
        if (bound.empty())
            EXPECT_EQ(linux_sh("umount " + base_unix + "/bound"), "");
        else
            printf("skipped the bind mount: %s (needs root)\n", bound.c_str());
    }
    EXPECT_EQ(linux_sh("rm -rf " + base_unix), "");
}
#endif

} // namespace
} // namespace tandrel::test
