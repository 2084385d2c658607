// The lock between processes and machines: a holder in another process, a lock left behind by a
// killed one, many processes racing for one file, and a process on "another machine" that shares
// only the folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {
namespace {

// These tests keep the real identity: the helper processes have no fakes.
class AcrossProcesses : public ::testing::Test {
protected:
    void SetUp() override { write_file(guarded, "data"); }

    TempDir dir;
    RecordedMessages messages;
    const std::string guarded = dir / "proj.dat";
    const std::string lock = dir / "proj.lck";
    const CzuSysUtil me;
};

TEST_F(AcrossProcesses, AHolderInAnotherProcess) {
    ChildProcess holder("tandrel_helper", {"lock-hold", guarded, "60000"});
    ASSERT_EQ(holder.read_line(), "locked 1");
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(file.Lock(), 0);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text.find(std::string("locked by ") + me.GetUsrName() + "\n"),
              std::string("The file is currently ").size());
    EXPECT_EQ(file.IsLockedByMe(), 0);
    EXPECT_EQ(file.IsLockedByMyUsrName(), 1);
    EXPECT_EQ(file.Unlock(), 0);
    EXPECT_TRUE(file_exists(lock));
    holder.kill();
}

TEST_F(AcrossProcesses, ALockLeftBehindByAKilledProcess) {
    ChildProcess crashed("tandrel_helper", {"lock-leave", guarded});
    ASSERT_EQ(crashed.read_line(), "locked 1");
    EXPECT_EQ(crashed.wait(), 0);
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(file.Lock(), 0) << "a lock file has no expiry";
    EXPECT_EQ(messages.shown().size(), 2u);
    EXPECT_EQ(file.IsLockedByMyUsrName(), 1);
    std::remove(lock.c_str());
    EXPECT_EQ(file.Lock(), 1);
    EXPECT_NE(file.Unlock(), 0);
}

TEST_F(AcrossProcesses, RacingProcessesNeverHoldAtOnce) {
    const std::string witness = dir / "holder.witness";
    std::vector<ChildProcess*> racers;
    for (int i = 0; i < 8; ++i)
        racers.push_back(new ChildProcess("tandrel_helper", {"race", guarded, "250", witness}));
    int held = 0, retried = 0;
    for (ChildProcess* racer : racers) {
        const std::string report = racer->read_line();
        int got = 0, faults = -1, again = 0;
        ASSERT_EQ(sscanf(report.c_str(), "done %d %d %d", &got, &faults, &again), 3) << report;
        EXPECT_EQ(faults, 0) << "two holders at once, or a lock file that stayed";
        held += got;
        retried += again;
        EXPECT_EQ(racer->wait(), 0);
        delete racer;
    }
    EXPECT_GT(held, 0);
    EXPECT_FALSE(file_exists(lock));
    EXPECT_FALSE(file_exists(witness));
    printf("8 processes held the lock %d times in all; %d deletions had to be repeated\n", held,
           retried);
}

#if defined(_WIN32)
// No open of a lock file shares deletion: while another process has it open, Unlock cannot
// delete it. The object gives up the lock all the same and meets its own file as a foreign lock.
TEST_F(AcrossProcesses, UnlockWhileAnotherProcessHasTheLockFileOpen) {
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(file.Lock(), 1);
    ChildProcess reader("tandrel_helper", {"open-file", lock, "60000"});
    ASSERT_EQ(reader.read_line(), "opened");
    EXPECT_EQ(file.Unlock(), 0);
    EXPECT_EQ(file.IsLockedByMe(), 0);
    EXPECT_TRUE(file_exists(lock));
    EXPECT_EQ(file.Lock(), 0);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_NE(messages.shown()[0].text.find(me.GetUsrName()), std::string::npos);
    reader.kill();
}
#else
// "Another machine": a process with a host name and a /dev/shm of its own shares no mutex with
// this one, only the folder. It meets the lock through the lock file alone.
TEST_F(AcrossProcesses, AnotherMachineMeetsTheLockThroughTheLockFileAlone) {
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(file.Lock(), 1);
    {
        ChildProcess other("tandrel_helper", {"other-machine", "OTHERBOX", guarded, "0"});
        const std::string first = other.read_line();
        if (first.rfind("no other machine", 0) == 0) GTEST_SKIP() << first << " (needs root)";
        EXPECT_EQ(
            first, std::string("message Error: The file is currently locked by ") +
                       me.GetUsrName() + "\\nat the time " +
                       [&] {
                           char time[64];
                           file.GetLockFileInfo(time, sizeof time, LF_ENTRY_LOCKTIME);
                           return std::string(time);
                       }() +
                       ".");
        EXPECT_EQ(other.read_line(), "locked 0");
    }
    EXPECT_NE(file.Unlock(), 0);

    ChildProcess other("tandrel_helper", {"other-machine", "OTHERBOX", guarded, "60000"});
    ASSERT_EQ(other.read_line(), "locked 1");
    EXPECT_EQ(file.Lock(), 0);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_NE(messages.shown()[0].text.find(std::string(me.GetWndUsrName()) + "$OTHERBOX\n"),
              std::string::npos)
        << messages.shown()[0].text;
    EXPECT_EQ(file.IsLockedByMyUsrName(), 0) << "the same user, but on another computer";
    other.kill();
}
#endif

} // namespace
} // namespace tandrel::test
